#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <vector>

#include "downloader/files/CFileMerger.h"
#include "downloader/files/CMergeFileQueue.h"
#include "downloader/files/CMergeRequest.h"

namespace downloader {

// All methods are safe to call from any thread.
//
// The process's merge queue and its two merger threads, created on first use
// of Instance. Shutdown order: every merger is stopped, then the queue (which
// cancels what is still queued and wakes the idle mergers); the mergers'
// destructors join their threads.
class CMergeFileManager {
  public:
    static constexpr int64_t kSizeThreshold = 16777216;
    static constexpr int kMergerCount = 2;

    static Poco::SharedPtr<CMergeFileManager> Instance();

    // Tests build their own; open retries as CFileMerger takes them.
    explicit CMergeFileManager(int openAttempts = CFileMerger::kOpenAttempts,
                               long openRetryDelayMs = CFileMerger::kOpenRetryDelayMs);
    ~CMergeFileManager();

    CMergeFileManager(const CMergeFileManager&) = delete;
    CMergeFileManager& operator=(const CMergeFileManager&) = delete;

    void Enqueue(const MergeRequestPtr& request);
    // True when a queued request of the task was removed or a running one
    // cancelled.
    bool Cancel(int64_t taskId);
    void Shutdown();

  private:
    Poco::SharedPtr<CMergeFileQueue> queue_;
    std::vector<MergerPtr> mergers_;
};

}  // namespace downloader
