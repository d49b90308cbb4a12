#pragma once

#include <cstdint>

#include "downloader/types/DownloadState.h"
#include "downloader/types/WorkerEnd.h"

namespace downloader {

class CDownloader;

// Called on the sending worker's thread; implementers serialise the calls
// with their own lock.
//
// Receives the events of the connection workers (the download task implements it).
// `worker` is the address of the sending worker. Each download a worker
// runs (a Start it takes) ends in exactly one OnEnded, its last event; a
// refused worker that waits (ended Forbidden) and is given up ends once
// more, Failed with the result it waited on.
class IDownloadListener {
  public:
    // The worker's state on its way (Connecting, Downloading); an end's
    // state comes with OnEnded only.
    virtual void OnStateChange(CDownloader* worker, DownloadState state) = 0;
    // One attempt failed with `code`; the worker tries again, or asks
    // another source, or ends (OnEnded follows then).
    virtual void OnAttemptFailed(CDownloader* worker, int32_t code) = 0;
    // The worker's download ended.
    virtual void OnEnded(CDownloader* worker, const WorkerEnd& end) = 0;
    virtual ~IDownloadListener() = default;
};

}  // namespace downloader
