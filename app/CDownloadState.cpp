/*
 * Counts download tasks under one lock. Begin sets how many are expected and clears the count, and
 * each Done adds one and wakes a WaitChange waiter through an auto-reset event. Cancel wakes both
 * waits at once, after which both answer kCancelled. WaitCancel also keeps the run of consecutive
 * timed-out waits.
 */
#include "app/CDownloadState.h"

namespace webinstaller {

CDownloadState::CDownloadState() : countEvent_(true), cancelEvent_(true) {}

void CDownloadState::Cancel() {
    common::CLock guard(lock_);
    cancelled_ = true;
    countEvent_.set();
    cancelEvent_.set();
}

void CDownloadState::Begin(int32_t n) {
    common::CLock guard(lock_);
    expected_ = n;
    // Resetting the event drops a wake-up left from an earlier round.
    countEvent_.reset();
    done_ = 0;
}

void CDownloadState::Done() {
    common::CLock guard(lock_);
    ++done_;
    countEvent_.set();
}

bool CDownloadState::IsDone() {
    common::CLock guard(lock_);
    return done_ >= expected_;
}

int32_t CDownloadState::WaitChange() {
    countEvent_.wait();
    common::CLock guard(lock_);
    if (cancelled_) {
        condition_.signal();
        return kCancelled;
    }
    return done_ < expected_ ? kMoreToCome : kAllDone;
}

int32_t CDownloadState::WaitCancel(int64_t milliseconds) {
    const bool signalled = cancelEvent_.tryWait(static_cast<long>(milliseconds));
    common::CLock guard(lock_);
    timeouts_ = signalled ? 0 : timeouts_ + 1;
    if (cancelled_) {
        condition_.signal();
        return kCancelled;
    }
    return kNotCancelled;
}

int32_t CDownloadState::GetTimeoutCount() {
    common::CLock guard(lock_);
    return timeouts_;
}

void CDownloadState::ResetTimeoutCount() {
    common::CLock guard(lock_);
    timeouts_ = 0;
}

}  // namespace webinstaller
