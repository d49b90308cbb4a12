#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/types/DownloadState.h"
#include "downloader/types/TaskOutcome.h"

namespace downloader {

// Plain values, computed under the run lock from what the run knows.
//
// What a run's end depends on, gathered in one place so that one function
// decides it (DecideRun) and a table tests it without a socket or a thread.
struct RunFacts {
    // The states the workers that still count reported (a refused worker
    // whose range went to another connection does not count).
    std::vector<DownloadState> states;
    // Some refused worker's range went to another connection; it waits.
    bool handedOver = false;
    // The run cannot complete (a failed write found at the end, a hole, a
    // failed combine): its code.
    int32_t failedCode = 0;
    bool stopRequested = false;
    // The first worker failure of the run and its account.
    int32_t firstFailure = 0;
    std::string firstFailureMessage;
    // A writer's failure and its account (empty: none given).
    int32_t writerError = 0;
    std::string writerFailure;
};

// What the task does next with the run.
struct RunVerdict {
    enum class Step {
        // A worker can still change the run's state: nothing yet.
        Wait,
        // Every worker completed and nothing failed: the output is checked
        // and produced (that may still fail, see CRunController).
        Produce,
        // The run cannot complete, but refused workers whose ranges went to
        // other connections still wait: they are given up first, and the run
        // is decided again after them.
        GiveUpHandedOver,
        // The run ends with `outcome`.
        End,
    };
    Step step = Step::Wait;
    TaskOutcome outcome;
};

// The overall state of workers in these states: Downloading if any is;
// else Connecting, Failed, Stopped, Forbidden, Completed, the first present;
// Stopped when there are none.
DownloadState OverallState(const std::vector<DownloadState>& states);

// Once no counted worker is downloading, connecting or waiting refused, the
// run is over: produced when each completed, else ended with, in this order,
// the failure that made it unable to complete, Stopped when asked to stop,
// the first worker failure, the writer's failure, else Stopped. With no
// counted worker at all nothing is decided.
RunVerdict DecideRun(const RunFacts& facts);

}  // namespace downloader
