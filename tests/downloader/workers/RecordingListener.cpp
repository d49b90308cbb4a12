/*
 * Records worker events for tests across threads. The three callbacks run on worker threads; each
 * appends an Event under one mutex and broadcasts a condition, and OnEnded also keeps the whole
 * WorkerEnd. Readers copy a vector under the lock and filter the copy. The Wait methods hold the
 * lock, test a predicate over events_ on each wake-up and give up at a deadline.
 */
#include "RecordingListener.h"

#include <Poco/Timestamp.h>

#include <algorithm>

namespace workertest {

void RecordingListener::OnStateChange(downloader::CDownloader*, downloader::DownloadState state) {
    Record({Event::StateChange, state, 0});
}

void RecordingListener::OnAttemptFailed(downloader::CDownloader*, int32_t code) {
    // An AttemptFailed event carries no state, so Stopped fills the field; this is why States and
    // WaitForState skip this kind.
    Record({Event::AttemptFailed, downloader::DownloadState::Stopped, code});
}

void RecordingListener::OnEnded(downloader::CDownloader*, const downloader::WorkerEnd& end) {
    {
        Poco::FastMutex::ScopedLock lock(mutex_);
        // The end is stored before Record broadcasts, so a test woken by the Ended event already
        // finds the matching WorkerEnd in Ends().
        ends_.push_back(end);
    }
    Record({Event::Ended, end.state, end.code});
}

void RecordingListener::Record(const Event& event) {
    Poco::FastMutex::ScopedLock lock(mutex_);
    events_.push_back(event);
    // Broadcast rather than signal, since each waiter may be waiting on a different predicate.
    changed_.broadcast();
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
    Poco::FastMutex::ScopedLock lock(mutex_);
    return events_;
}

std::vector<downloader::DownloadState> RecordingListener::States() const {
    std::vector<downloader::DownloadState> states;
    for (const Event& event : Events()) {
        if (event.kind != Event::AttemptFailed) {
            states.push_back(event.state);
        }
    }
    return states;
}

int RecordingListener::Count(Event::Kind kind) const {
    const std::vector<Event> events = Events();
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [kind](const Event& e) { return e.kind == kind; }));
}

std::vector<downloader::WorkerEnd> RecordingListener::Ends() const {
    Poco::FastMutex::ScopedLock lock(mutex_);
    return ends_;
}

int RecordingListener::CountEnds(downloader::DownloadState state) const {
    const std::vector<downloader::WorkerEnd> ends = Ends();
    return static_cast<int>(std::count_if(ends.begin(), ends.end(),
                                          [state](const auto& end) { return end.state == state; }));
}

int RecordingListener::CountState(downloader::DownloadState state) const {
    const std::vector<downloader::DownloadState> states = States();
    return static_cast<int>(std::count(states.begin(), states.end(), state));
}

bool RecordingListener::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // The deadline is in microseconds, so timeoutMs is multiplied by 1000.
    const Poco::Timestamp deadline =
        Poco::Timestamp() + Poco::Timestamp::TimeDiff(timeoutMs) * 1000;
    Poco::FastMutex::ScopedLock lock(mutex_);
    // done() reads events_ directly, so it must run with the mutex held. tryWait releases the
    // mutex while waiting and takes it again before returning.
    while (!done()) {
        const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
        if (left <= 0) {
            return false;
        }
        // Adding 1 keeps a remainder below a millisecond from becoming a zero wait; for example,
        // 700 µs left gives 0 + 1 = 1 ms. The loop then tests the deadline again.
        changed_.tryWait(mutex_, static_cast<long>(left / 1000) + 1);
    }
    return true;
}

bool RecordingListener::WaitForState(downloader::DownloadState state, int timeoutMs, int count) {
    return WaitUntil(
        [&] {
            // Both StateChange and Ended events count toward `count`, so a state reached on the
            // way and again as an end counts twice.
            return std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
                       return e.kind != Event::AttemptFailed && e.state == state;
                   }) >= count;
        },
        timeoutMs);
}

bool RecordingListener::WaitFor(Event::Kind kind, int timeoutMs, int count) {
    return WaitUntil(
        [&] {
            return std::count_if(events_.begin(), events_.end(),
                                 [&](const Event& e) { return e.kind == kind; }) >= count;
        },
        timeoutMs);
}

bool RecordingListener::WaitForEnd(downloader::DownloadState state, int timeoutMs) {
    return WaitUntil(
        [&] {
            // Only an Ended event matches; a StateChange into the same state does not.
            return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
                return e.kind == Event::Ended && e.state == state;
            });
        },
        timeoutMs);
}

}  // namespace workertest
