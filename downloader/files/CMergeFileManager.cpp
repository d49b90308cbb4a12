/*
 * Holds the process-wide merge queue and a fixed set of CFileMerger workers that share it. Enqueue
 * hands requests to the queue, and Cancel looks in the queue first, then at the mergers' running
 * work. Shutdown stops the mergers before the queue.
 */
#include "downloader/files/CMergeFileManager.h"

#include <Poco/Mutex.h>

namespace downloader {

Poco::SharedPtr<CMergeFileManager> CMergeFileManager::Instance() {
    static Poco::FastMutex mutex;
    static Poco::SharedPtr<CMergeFileManager> instance;
    // The lock makes concurrent first calls create exactly one instance.
    Poco::FastMutex::ScopedLock lock(mutex);
    if (instance.isNull()) {
        instance = new CMergeFileManager();
    }
    return instance;
}

CMergeFileManager::CMergeFileManager(int openAttempts, long openRetryDelayMs)
    : queue_(new CMergeFileQueue(kSizeThreshold)) {
    for (int i = 0; i < kMergerCount; ++i) {
        mergers_.push_back(new CFileMerger(queue_, openAttempts, openRetryDelayMs));
    }
}

CMergeFileManager::~CMergeFileManager() {
    // Stops the mergers and queue before the vector releases the mergers.
    Shutdown();
    mergers_.clear();
}

void CMergeFileManager::Enqueue(const MergeRequestPtr& request) {
    queue_->Enqueue(request);
}

bool CMergeFileManager::Cancel(int64_t taskId) {
    // A queued request is removed before any merger is asked, so it is never started.
    if (queue_->Remove(taskId)) {
        return true;
    }
    for (MergerPtr& merger : mergers_) {
        if (merger->Cancel(taskId)) {
            return true;
        }
    }
    return false;
}

void CMergeFileManager::Shutdown() {
    for (MergerPtr& merger : mergers_) {
        merger->Stop();
    }
    queue_->Stop();
}

}  // namespace downloader
