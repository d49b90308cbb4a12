#pragma once

#include <Poco/Event.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "common/CMutex.h"
#include "downloader/types/CChangeStateRequest.h"
#include "downloader/types/CInfo.h"
#include "downloader/types/DownloadState.h"

namespace downloader {

// Any thread posts commands and reads the state; only the worker's thread
// takes commands, calls Finish and writes the state.
//
// A worker's state value and its first-in-first-out command queue. The
// queue's lock is never held while waiting; the available event carries the
// wake-ups.
class CState {
  public:
    // PostQuit waits this long for the worker's thread to take the command.
    static constexpr long kQuitWaitMs = 10000;

    CState();
    ~CState();

    CState(const CState&) = delete;
    CState& operator=(const CState&) = delete;

    // Signals readiness, then blocks until a command is queued and takes the
    // first one (an empty pointer when another taker emptied the queue).
    ChangeStateRequestPtr Take();
    // Blocks until the worker's thread has called Take once.
    void WaitReady();
    // Waits up to `milliseconds` for a command (not at all when it is not
    // positive) and takes the first one, or returns an empty pointer.
    ChangeStateRequestPtr TryTake(long milliseconds);

    void PostStart(const CInfo& job);
    void PostStop();
    void PostAbort();
    // Queues a Quit and waits up to kQuitWaitMs until it is taken and dropped.
    // True at once when the worker's thread has finished; false on time-out.
    bool PostQuit();
    // Queues a Quit and returns at once (the owner joins the thread).
    void QueueQuit();
    // True while commands wait in the queue.
    bool HasPending() const;
    // Called by the worker's thread when it leaves its command loop: later
    // PostQuit calls return at once, and pending commands are dropped (which
    // releases a PostQuit waiting for its command).
    void Finish();
    bool IsFinished() const;

    DownloadState GetState() const { return state_.load(std::memory_order_acquire); }
    void SetState(DownloadState state) { state_.store(state, std::memory_order_release); }

  private:
    // Appends under the lock; false (nothing queued) once finished.
    bool Post(const ChangeStateRequestPtr& request) EXCLUDES(mutex_);
    // Takes the first request under the lock and sets or resets the
    // available event to match what is left.
    ChangeStateRequestPtr PopFront() EXCLUDES(mutex_);

    std::atomic<DownloadState> state_{DownloadState::Stopped};
    Poco::Event ready_;      // automatic reset
    Poco::Event available_;  // automatic reset; set while commands are queued

    mutable common::CMutex mutex_;
    std::deque<ChangeStateRequestPtr> queue_ GUARDED_BY(mutex_);
    bool finished_ GUARDED_BY(mutex_) = false;
};

}  // namespace downloader
