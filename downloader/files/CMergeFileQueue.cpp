/*
 * Keeps merge requests in two vectors under one mutex, split by whether a request's total size is
 * below the threshold. Mergers block in Dequeue on a condition and take the oldest request of the
 * kind they asked for. Enqueue, Stop and Remove change the lists under the same lock, and every
 * signal wakes at most one waiter, which passes it on when work or the stop remains.
 */
#include "downloader/files/CMergeFileQueue.h"

namespace downloader {

CMergeFileQueue::CMergeFileQueue(int64_t sizeThreshold) : sizeThreshold_(sizeThreshold) {}

CMergeFileQueue::~CMergeFileQueue() {
    Stop();
}

bool CMergeFileQueue::Dequeue(MergeRequestPtr& request, int32_t kind) {
    // Rejected before locking, so an unknown kind never waits.
    if (kind != kSmallOnly && kind != kLargeOnly && kind != kSmallFirst) {
        return false;
    }
    common::CLock lock(mutex_);
    for (;;) {
        if (stopped_) {
            // Pass it on: the next waiting merger sees the stop as well.
            condition_.signal();
            return false;
        }
        std::vector<MergeRequestPtr>* list = nullptr;
        // Small requests come first for kSmallFirst; kLargeOnly never looks at small_.
        if (kind != kLargeOnly && !small_.empty()) {
            list = &small_;
        } else if (kind != kSmallOnly && !large_.empty()) {
            list = &large_;
        }
        if (list != nullptr) {
            // The back holds the oldest request, because Enqueue inserts at the front.
            request = list->back();
            list->pop_back();
            // One signal wakes one merger, so the merger that got work wakes the next while work
            // remains.
            if (!small_.empty() || !large_.empty()) {
                condition_.signal();
            }
            return true;
        }
        condition_.wait(mutex_);
    }
}

void CMergeFileQueue::Enqueue(const MergeRequestPtr& request) {
    const PartList& parts = request->GetParts();
    const int64_t total = parts.empty() ? -1 : parts.front()->GetTotalSize();
    {
        common::CLock lock(mutex_);
        // A request without parts counts -1 and goes to small_ whenever the threshold is positive.
        std::vector<MergeRequestPtr>& list = total < sizeThreshold_ ? small_ : large_;
        list.insert(list.begin(), request);
    }
    condition_.signal();
}

void CMergeFileQueue::Stop() {
    {
        common::CLock lock(mutex_);
        for (auto* list : {&large_, &small_}) {
            for (MergeRequestPtr& request : *list) {
                // Requests are cancelled but left in the lists; a stopped Dequeue never returns
                // them.
                request->Cancel();
            }
        }
        stopped_ = true;
    }
    condition_.signal();
}

bool CMergeFileQueue::Remove(int64_t taskId) {
    common::CLock lock(mutex_);
    for (auto* list : {&large_, &small_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if ((*it)->GetTaskId() == taskId) {
                (*it)->Cancel();
                list->erase(it);
                return true;
            }
        }
    }
    return false;
}

std::vector<MergeRequestPtr> CMergeFileQueue::GetLargeRequests() const {
    common::CLock lock(mutex_);
    return large_;
}

std::vector<MergeRequestPtr> CMergeFileQueue::GetSmallRequests() const {
    common::CLock lock(mutex_);
    return small_;
}

bool CMergeFileQueue::IsStopped() const {
    common::CLock lock(mutex_);
    return stopped_;
}

}  // namespace downloader
