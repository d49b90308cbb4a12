#pragma once

#include <cstdint>

#include "common/CResult.h"
#include "downloader/types/DownloadState.h"
#include "downloader/types/TaskOutcome.h"

namespace downloader {

// What a download task tells its client. Every call is made on the task's
// event thread, one at a time and in the order the task produced them, with
// none of the task's locks held: a listener may call the task back (getters,
// Stop, Start, SetListener) but must not destroy it from within a call.
class IDownloadTaskListener {
  public:
    // The terminal event: exactly once per Start (a Start that fails included,
    // with the code it returned), after every other event of that run.
    virtual void OnTaskEnd(int64_t taskId, const TaskOutcome& outcome) = 0;
    // Progress: the overall state changed (DownloadState values). Not an end:
    // a run may report Stopped or Failed before its workers have all ended.
    virtual void OnTaskStateChange(int64_t taskId, DownloadState state) = 0;
    virtual void OnSegmentComplete(int64_t taskId, int32_t index) = 0;
    // A worker's failed attempt (retried or not), with its code.
    virtual void OnSegmentError(int64_t taskId, int32_t index, common::ResultPtr result) = 0;
    virtual void OnSegmentStateChange(int64_t taskId, int32_t index, DownloadState state) = 0;
    virtual ~IDownloadTaskListener() = default;
};

}  // namespace downloader
