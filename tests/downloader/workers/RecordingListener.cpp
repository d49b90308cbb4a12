#include "RecordingListener.h"

#include <Poco/Timestamp.h>

#include <algorithm>

namespace workertest {

void RecordingListener::OnComplete(downloader::CDownloader*) {
    Record({Event::Complete, downloader::DownloadState::Stopped});
}

void RecordingListener::OnError(downloader::CDownloader*, common::ResultPtr) {
    Record({Event::Error, downloader::DownloadState::Stopped});
}

void RecordingListener::OnStateChange(downloader::CDownloader*, downloader::DownloadState state) {
    Record({Event::StateChange, state});
}

void RecordingListener::OnForbidden(downloader::CDownloader*, common::ResultPtr) {
    Record({Event::Forbidden, downloader::DownloadState::Stopped});
}

void RecordingListener::Record(const Event& event) {
    Poco::FastMutex::ScopedLock lock(mutex_);
    events_.push_back(event);
    changed_.broadcast();
}

std::vector<RecordingListener::Event> RecordingListener::Events() const {
    Poco::FastMutex::ScopedLock lock(mutex_);
    return events_;
}

std::vector<downloader::DownloadState> RecordingListener::States() const {
    std::vector<downloader::DownloadState> states;
    for (const Event& event : Events()) {
        if (event.kind == Event::StateChange) {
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

int RecordingListener::CountState(downloader::DownloadState state) const {
    const std::vector<downloader::DownloadState> states = States();
    return static_cast<int>(std::count(states.begin(), states.end(), state));
}

bool RecordingListener::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const Poco::Timestamp deadline =
        Poco::Timestamp() + Poco::Timestamp::TimeDiff(timeoutMs) * 1000;
    Poco::FastMutex::ScopedLock lock(mutex_);
    while (!done()) {
        const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
        if (left <= 0) {
            return false;
        }
        changed_.tryWait(mutex_, static_cast<long>(left / 1000) + 1);
    }
    return true;
}

bool RecordingListener::WaitForState(downloader::DownloadState state, int timeoutMs, int count) {
    return WaitUntil(
        [&] {
            return std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
                       return e.kind == Event::StateChange && e.state == state;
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

}  // namespace workertest
