#pragma once

#include <cstdint>

#include "downloader/net/CConnectionWaker.h"
#include "downloader/types/CChangeStateRequest.h"
#include "downloader/types/CState.h"
#include "downloader/types/DownloadState.h"

namespace downloader {

// The worker's thread only (the queue and the waker it looks at take posts
// and wake-ups from any thread).
//
// What a command waiting in a worker's queue, or the download's deadline,
// does to the download, in the two places the worker looks: between attempts
// (the pause before a retry, after a failed attempt) and during a receive
// (between two reads). It only takes the command and says how the download
// ends; the worker records that ending (its result, state and events).
class CCommandTaker {
  public:
    // How the download ends. `ends` false: it goes on (no command came, or a
    // Start, which is dropped).
    struct Ending {
        bool ends = false;
        // The result's name (between attempts), its code and message
        // (nullptr: the code's own).
        const char* name = "";
        int32_t code = 0;
        const char* message = nullptr;
        DownloadState state = DownloadState::Stopped;
        // The download itself failed (its time limit passed): reported as an
        // error and logged.
        bool fault = false;
    };

    CCommandTaker(CState& queue, CConnectionWaker& waker) : queue_(queue), waker_(waker) {}

    CCommandTaker(const CCommandTaker&) = delete;
    CCommandTaker& operator=(const CCommandTaker&) = delete;

    // Between attempts a Stop or a Quit stops the download and an Abort
    // fails it.
    static Ending BetweenAttempts(const ChangeStateRequestPtr& request);
    // During a receive a Stop, an Abort or a Quit stops it.
    static Ending DuringReceive(const ChangeStateRequestPtr& request);

    // The pause of waitMs between two attempts, cut short by any command.
    Ending Peep(long waitMs);
    // After a failed attempt: after a wake-up, a waiting Stop, Quit or Abort
    // ends the download as Peep does; otherwise, past the deadline, it fails
    // with kTimeLimitReached. A command that waits without a wake-up is left
    // for the next Peep.
    Ending AfterWake();
    // Between two reads: a waiting command (DuringReceive).
    Ending BetweenReads();

  private:
    CState& queue_;
    CConnectionWaker& waker_;
};

}  // namespace downloader
