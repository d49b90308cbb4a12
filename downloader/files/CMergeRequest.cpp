/*
 * Records one part-join job and its result, which several threads decide and read. Complete, Pause
 * and Cancel all go through Finish, where the first caller under the mutex fixes the result and
 * sets the done event that Wait blocks on. Paths are guarded by the mutex, and the other fields
 * are atomics.
 */
#include "downloader/files/CMergeRequest.h"

#include "common/ResultCodes.h"

namespace downloader {

CMergeRequest::CMergeRequest(int64_t taskId, const PartList& parts, const std::string& targetPath,
                             int32_t renameIfExists, int32_t partCount)
    : parts_(parts),
      targetPath_(targetPath),
      finalPath_(targetPath),
      renameIfExists_(renameIfExists),
      taskId_(taskId),
      partCount_(partCount) {}

CMergeRequest::~CMergeRequest() = default;

void CMergeRequest::Complete(int32_t result) {
    Finish(result, false);
}

void CMergeRequest::Pause() {
    Finish(common::kQuit, true);
}

int32_t CMergeRequest::Wait() {
    // The event resets itself, so the first Wait consumes the signal and a later Wait on the same
    // request blocks.
    done_.wait();
    return result_;
}

void CMergeRequest::Cancel() {
    Finish(common::kFileStop, true);
}

void CMergeRequest::Finish(int32_t result, bool cancelled) {
    if (cancelled) {
        // Set even when the result was already decided, so IsCancelled can be true while Wait
        // returns an earlier Complete result.
        cancelled_ = true;
    }
    {
        common::CLock lock(mutex_);
        // Any later Complete, Pause or Cancel returns here and changes nothing.
        if (finished_) {
            return;
        }
        finished_ = true;
        result_ = result;
    }
    done_.set();
}

bool CMergeRequest::IsCancelled() const {
    return cancelled_;
}

void CMergeRequest::SetRenameIfExists(const int32_t& value) {
    renameIfExists_ = value;
}

int32_t CMergeRequest::GetRenameIfExists() const {
    return renameIfExists_;
}

void CMergeRequest::SetTargetPath(const std::string& value) {
    common::CLock lock(mutex_);
    targetPath_ = value;
}

std::string CMergeRequest::GetTargetPath() const {
    common::CLock lock(mutex_);
    return targetPath_;
}

void CMergeRequest::SetFinalPath(const std::string& value) {
    common::CLock lock(mutex_);
    finalPath_ = value;
}

std::string CMergeRequest::GetFinalPath() const {
    common::CLock lock(mutex_);
    return finalPath_;
}

int32_t CMergeRequest::GetResult() const {
    // Reads 0 until a result is decided.
    return result_;
}

void CMergeRequest::SetTaskId(const int64_t& value) {
    taskId_ = value;
}

int64_t CMergeRequest::GetTaskId() const {
    return taskId_;
}

void CMergeRequest::SetPartCount(const int32_t& value) {
    partCount_ = value;
}

int32_t CMergeRequest::GetPartCount() const {
    return partCount_;
}

}  // namespace downloader
