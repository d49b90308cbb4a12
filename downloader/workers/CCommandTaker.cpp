/*
 * Maps a command taken from the worker's queue, or a passed deadline, to an Ending that says
 * whether and how the download ends. Peep and AfterWake go through BetweenAttempts, where an Abort
 * fails the download; BetweenReads goes through DuringReceive, where an Abort only stops it. A
 * null request or a Start yields the default Ending, so the download goes on.
 */
#include "downloader/workers/CCommandTaker.h"

#include "common/ResultCodes.h"

namespace downloader {
namespace {

// Builds an Ending with ends set; fault stays false unless the caller sets it.
CCommandTaker::Ending Ends(const char* name, int32_t code, const char* message,
                           DownloadState state) {
    CCommandTaker::Ending ending;
    ending.ends = true;
    ending.name = name;
    ending.code = code;
    ending.message = message;
    ending.state = state;
    return ending;
}

}  // namespace

CCommandTaker::Ending CCommandTaker::BetweenAttempts(const ChangeStateRequestPtr& request) {
    if (request.isNull()) {
        return Ending();
    }
    switch (request->GetType()) {
        case CChangeStateRequest::Stop:
            return Ends("RetryPeep", common::kFileStop, "File Stop", DownloadState::Stopped);
        case CChangeStateRequest::Quit:
            return Ends("RetryPeep", common::kQuit, nullptr, DownloadState::Stopped);
        case CChangeStateRequest::Abort:
            return Ends("RetryPeep", common::kFileStop, "File Abort", DownloadState::Failed);
        default:
            return Ending();  // a Start is dropped
    }
}

CCommandTaker::Ending CCommandTaker::DuringReceive(const ChangeStateRequestPtr& request) {
    if (request.isNull()) {
        return Ending();
    }
    const int32_t type = request->GetType();
    if (type == CChangeStateRequest::Stop || type == CChangeStateRequest::Abort) {
        return Ends("", common::kFileStop, "File Stop", DownloadState::Stopped);
    }
    if (type == CChangeStateRequest::Quit) {
        return Ends("", common::kQuit, nullptr, DownloadState::Stopped);
    }
    return Ending();  // a Start is dropped
}

CCommandTaker::Ending CCommandTaker::Peep(long waitMs) {
    return BetweenAttempts(queue_.TryTake(waitMs));
}

CCommandTaker::Ending CCommandTaker::AfterWake() {
    if (waker_.IsWoken()) {
        // TryTake(0) does not wait; an Ending that goes on falls through to the deadline check, so
        // a dropped Start does not hide a passed deadline.
        const Ending ending = BetweenAttempts(queue_.TryTake(0));
        if (ending.ends) {
            return ending;
        }
    }
    if (!waker_.IsPastDeadline()) {
        return Ending();
    }
    // fault marks this as the download's own failure, which the worker logs.
    Ending deadline = Ends("Deadline", common::kTimeLimitReached,
                           "The download's time limit has passed", DownloadState::Failed);
    deadline.fault = true;
    return deadline;
}

CCommandTaker::Ending CCommandTaker::BetweenReads() {
    return DuringReceive(queue_.TryTake(0));
}

}  // namespace downloader
