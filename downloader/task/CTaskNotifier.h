#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/CMutex.h"
#include "common/CResult.h"
#include "downloader/task/CTaskEventThread.h"
#include "downloader/types/DownloadState.h"
#include "downloader/types/IDownloadTaskListener.h"
#include "downloader/types/TaskOutcome.h"

namespace downloader {

// Any thread posts (the task does under its lock); the client's listener is
// called on the notifier's own event thread, one call at a time and in the
// order posted, with none of the task's locks held.
//
// What a download task tells its client (IDownloadTaskListener), for one
// task id. Destroying it delivers what is still queued.
class CTaskNotifier {
  public:
    explicit CTaskNotifier(int64_t taskId);
    ~CTaskNotifier();
    CTaskNotifier(const CTaskNotifier&) = delete;
    CTaskNotifier& operator=(const CTaskNotifier&) = delete;

    // Returns once a listener call under way has ended, so that a client
    // that detaches may go. A listener may call it from within a call.
    void SetListener(IDownloadTaskListener* listener) EXCLUDES(listenerMutex_);

    void TaskEnd(const TaskOutcome& outcome);
    void TaskState(DownloadState state);
    void SegmentComplete(int32_t index);
    void SegmentError(int32_t index, const common::ResultPtr& result);
    void SegmentState(int32_t index, DownloadState state);

  private:
    void Post(std::function<void(IDownloadTaskListener&, int64_t taskId)> call);

    const int64_t taskId_;
    // Taken by the event thread for each listener call. Recursive: a
    // listener may call SetListener.
    common::CRecursiveMutex listenerMutex_;
    IDownloadTaskListener* listener_ GUARDED_BY(listenerMutex_) = nullptr;
    // Last: destroyed first, it runs the calls still queued while the
    // listener and its lock are still here.
    std::unique_ptr<CTaskEventThread> events_;
};

}  // namespace downloader
