/*
 * Turns each task event into a listener call posted to the notifier's own event thread. Each
 * posted call takes listenerMutex_ and reaches the listener only if one is set at that moment,
 * passing the task id. SetListener waits on the same mutex, so it cannot interleave with a call in
 * progress.
 */
#include "downloader/task/CTaskNotifier.h"

#include <utility>

namespace downloader {

CTaskNotifier::CTaskNotifier(int64_t taskId) : taskId_(taskId), events_(new CTaskEventThread) {}

CTaskNotifier::~CTaskNotifier() {
    // Resetting here, before the other members go, drains the queue while listener_ and its mutex
    // still exist.
    events_.reset();
}

void CTaskNotifier::SetListener(IDownloadTaskListener* listener) {
    common::CRecursiveLock guard(listenerMutex_);
    listener_ = listener;
}

void CTaskNotifier::Post(std::function<void(IDownloadTaskListener&, int64_t taskId)> call) {
    events_->Post([this, call = std::move(call)] {
        common::CRecursiveLock guard(listenerMutex_);
        // With no listener set when the call runs, the event is dropped, not kept for a later
        // listener.
        if (listener_ != nullptr) {
            call(*listener_, taskId_);
        }
    });
}

void CTaskNotifier::TaskEnd(const TaskOutcome& outcome) {
    Post([outcome](IDownloadTaskListener& listener, int64_t taskId) {
        listener.OnTaskEnd(taskId, outcome);
    });
}

void CTaskNotifier::TaskState(DownloadState state) {
    Post([state](IDownloadTaskListener& listener, int64_t taskId) {
        listener.OnTaskStateChange(taskId, state);
    });
}

void CTaskNotifier::SegmentComplete(int32_t index) {
    Post([index](IDownloadTaskListener& listener, int64_t taskId) {
        listener.OnSegmentComplete(taskId, index);
    });
}

void CTaskNotifier::SegmentError(int32_t index, const common::ResultPtr& result) {
    Post([index, result](IDownloadTaskListener& listener, int64_t taskId) {
        listener.OnSegmentError(taskId, index, result);
    });
}

void CTaskNotifier::SegmentState(int32_t index, DownloadState state) {
    Post([index, state](IDownloadTaskListener& listener, int64_t taskId) {
        listener.OnSegmentStateChange(taskId, index, state);
    });
}

}  // namespace downloader
