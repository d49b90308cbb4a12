#pragma once

#include <cstdint>

#include "common/CResult.h"
#include "downloader/task/DownloadState.h"

namespace downloader {

// What a download task tells its client. Every call is made on a worker
// thread while the task's lock is held: keep the work short and do not call
// back into the task.
class IDownloadTaskListener {
  public:
    // The output file is complete.
    virtual void OnTaskComplete(int64_t taskId) = 0;
    // A task-level error: a worker error from an unregistered worker, a failed
    // combine, or a writer that failed.
    virtual void OnTaskError(int64_t taskId, common::ResultPtr result) = 0;
    // The overall state changed (DownloadState values).
    virtual void OnTaskStateChange(int64_t taskId, DownloadState state) = 0;
    virtual void OnSegmentComplete(int64_t taskId, int32_t index) = 0;
    virtual void OnSegmentError(int64_t taskId, int32_t index, common::ResultPtr result) = 0;
    virtual void OnSegmentStateChange(int64_t taskId, int32_t index, DownloadState state) = 0;
    virtual ~IDownloadTaskListener() = default;
};

}  // namespace downloader
