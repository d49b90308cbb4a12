#pragma once

#include <cstdint>

#include "common/CResult.h"
#include "downloader/types/DownloadState.h"

namespace downloader {

class CDownloader;

// Called on the sending worker's thread; implementers serialise the calls
// with their own lock.
//
// Receives the events of the connection workers (the download task implements it).
// `worker` is the address of the sending worker.
class IDownloadListener {
  public:
    // The worker has completed its segment.
    virtual void OnComplete(CDownloader* worker) = 0;
    // The worker reports an error.
    virtual void OnError(CDownloader* worker, common::ResultPtr result) = 0;
    // The worker's state changed (a DownloadState value).
    virtual void OnStateChange(CDownloader* worker, DownloadState state) = 0;
    // The worker gave up after the server refused it (HTTP 403).
    virtual void OnForbidden(CDownloader* worker, common::ResultPtr result) = 0;
    virtual ~IDownloadListener() = default;
};

}  // namespace downloader
