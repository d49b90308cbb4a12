#pragma once

#include <cstdint>
#include <string>

#include "common/CResult.h"
#include "downloader/types/DownloadState.h"

namespace downloader {

// A plain value: made on the worker's thread, copied to its listener.
//
// How one download of a worker ended, told to its listener once
// (IDownloadListener::OnEnded): the state it settled in, with the code and
// account of the result it published last. States: Completed (code 0);
// Failed (the failure's code; a positive code when a command aborted it);
// Stopped (kFileStop, or kQuit when the worker goes); Forbidden, refused by
// the server's connection limit: kTooManyRetries once its attempts are used
// up, else the refusal's status when another connection took its range.
struct WorkerEnd {
    DownloadState state = DownloadState::Stopped;
    int32_t code = 0;
    std::string message;

    // The end in `state` that carries what `result` decides.
    static WorkerEnd Of(DownloadState state, const common::CResult& result) {
        return WorkerEnd{state, result.GetCode(), result.GetResultItem()->GetMessage()};
    }
};

}  // namespace downloader
