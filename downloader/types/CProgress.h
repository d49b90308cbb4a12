#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>

#include "downloader/types/CInfo.h"
#include "downloader/types/WorkerEnd.h"

namespace downloader {

class CDownloader;

// Events are fired on the worker's thread; the received counter is atomic and
// may be read from any thread.
//
// A worker's event dispatcher towards its task: it holds the worker's copy of
// the job, the count of bytes received, and sends the worker events to the
// job's listener, shielding the worker from the listener's exceptions.
class CProgress {
  public:
    explicit CProgress(const CInfo& job);
    ~CProgress();

    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    const CInfo& GetInfo() const { return job_; }
    // Bytes of the segment on disk or received in this run.
    int64_t GetReceived() const { return received_.load(std::memory_order_acquire); }
    void SetReceived(int64_t value) { received_.store(value, std::memory_order_release); }
    void FireStateChangeEvent(CDownloader* worker, DownloadState state);
    void FireAttemptFailedEvent(CDownloader* worker, int32_t code);
    void FireEndedEvent(CDownloader* worker, const WorkerEnd& end);

  private:
    // Constant after construction.
    const CInfo job_;

    std::atomic<int64_t> received_{0};
};

using ProgressPtr = Poco::SharedPtr<CProgress>;

}  // namespace downloader
