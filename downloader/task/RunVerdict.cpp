/*
 * Folds workers' states into one and turns a RunFacts snapshot into the next step: wait while
 * anything can move, produce when all completed, give up handed-over workers before any failure,
 * else end with EndOf's outcome.
 */
#include "downloader/task/RunVerdict.h"

#include <algorithm>

namespace downloader {

DownloadState OverallState(const std::vector<DownloadState>& states) {
    if (states.empty()) {
        return DownloadState::Stopped;
    }
    auto present = [&states](DownloadState wanted) {
        return std::find(states.begin(), states.end(), wanted) != states.end();
    };
    // Checked before the loop, so Downloading outranks every other state; e.g. {Completed, Failed,
    // Connecting} gives Connecting.
    if (present(DownloadState::Downloading)) {
        return DownloadState::Downloading;
    }
    // The first state present in this order of precedence.
    for (DownloadState state :
         {DownloadState::Connecting, DownloadState::Failed, DownloadState::Stopped,
          DownloadState::Forbidden, DownloadState::Completed}) {
        if (present(state)) {
            return state;
        }
    }
    // Reached only when none of the listed states is present.
    return DownloadState::Stopped;
}

namespace {

// Forbidden is a refused worker still waiting, so it keeps the run open like a connecting one.
bool StillMoving(DownloadState state) {
    return state == DownloadState::Downloading || state == DownloadState::Connecting ||
           state == DownloadState::Forbidden;
}

TaskOutcome EndOf(const RunFacts& facts) {
    // failedCode outranks a stop request: a run that cannot complete reports its failure even when
    // it was asked to stop.
    if (facts.failedCode != 0) {
        return TaskOutcome::Failed(facts.failedCode, "Download not complete");
    }
    if (facts.stopRequested) {
        return TaskOutcome::Stopped();
    }
    if (facts.firstFailure != 0) {
        return TaskOutcome::Failed(facts.firstFailure, facts.firstFailureMessage);
    }
    if (facts.writerError != 0) {
        return TaskOutcome::Failed(facts.writerError, facts.writerFailure.empty()
                                                          ? std::string("Write failed")
                                                          : facts.writerFailure);
    }
    // Nothing recorded explains the end, so it is reported as a stop.
    return TaskOutcome::Stopped();
}

}  // namespace

RunVerdict DecideRun(const RunFacts& facts) {
    // Nothing has reported and nothing was handed over: keep waiting.
    if (facts.states.empty() && !facts.handedOver) {
        return RunVerdict{};
    }
    if (std::any_of(facts.states.begin(), facts.states.end(), StillMoving)) {
        return RunVerdict{};
    }
    const bool allCompleted =
        !facts.states.empty() &&
        std::all_of(facts.states.begin(), facts.states.end(),
                    [](DownloadState state) { return state == DownloadState::Completed; });
    // A non-empty list is required, so handed-over workers alone never lead to Produce.
    if (allCompleted && facts.failedCode == 0) {
        return RunVerdict{RunVerdict::Step::Produce, TaskOutcome::Completed()};
    }
    if (facts.handedOver) {
        return RunVerdict{RunVerdict::Step::GiveUpHandedOver, TaskOutcome()};
    }
    return RunVerdict{RunVerdict::Step::End, EndOf(facts)};
}

}  // namespace downloader
