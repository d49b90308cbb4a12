#pragma once

#include <Poco/Condition.h>

#include <cstdint>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CMergeRequest.h"

namespace downloader {

// All methods are safe to call from any thread; mergers block in Dequeue.
//
// The process's merge requests in two first-in first-out lists, files below
// the size threshold apart from larger ones, so that small files can be
// joined first.
class CMergeFileQueue {
  public:
    // Dequeue kinds.
    static constexpr int32_t kSmallOnly = 1;
    static constexpr int32_t kLargeOnly = 2;
    static constexpr int32_t kSmallFirst = 3;

    explicit CMergeFileQueue(int64_t sizeThreshold);
    // Stops first.
    ~CMergeFileQueue();

    CMergeFileQueue(const CMergeFileQueue&) = delete;
    CMergeFileQueue& operator=(const CMergeFileQueue&) = delete;

    // Waits for a request of the kind. False once the queue is stopped, and at
    // once for an unknown kind.
    bool Dequeue(MergeRequestPtr& request, int32_t kind) EXCLUDES(mutex_);
    // Classified by the total size its first part reports.
    void Enqueue(const MergeRequestPtr& request) EXCLUDES(mutex_);
    // Cancels every queued request (10602) and releases every waiting merger.
    void Stop() EXCLUDES(mutex_);
    // Cancels and removes the first queued request of the task.
    bool Remove(int64_t taskId) EXCLUDES(mutex_);
    std::vector<MergeRequestPtr> GetLargeRequests() const EXCLUDES(mutex_);
    std::vector<MergeRequestPtr> GetSmallRequests() const EXCLUDES(mutex_);
    bool IsStopped() const EXCLUDES(mutex_);
    int64_t GetSizeThreshold() const { return sizeThreshold_; }

  private:
    const int64_t sizeThreshold_;
    mutable common::CMutex mutex_;
    Poco::Condition condition_;  // waited on with mutex_
    // New requests go to the front, mergers take the back.
    std::vector<MergeRequestPtr> large_ GUARDED_BY(mutex_);
    std::vector<MergeRequestPtr> small_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace downloader
