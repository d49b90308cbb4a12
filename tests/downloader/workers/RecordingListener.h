#pragma once

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "downloader/types/IDownloadListener.h"

namespace workertest {

// Events arrive on worker threads; the test thread reads and waits.
//
// Records every worker event in order and wakes waiting tests.
class RecordingListener : public downloader::IDownloadListener {
  public:
    struct Event {
        enum Kind { StateChange, AttemptFailed, Ended } kind;
        // StateChange and Ended (else Stopped).
        downloader::DownloadState state;
        // AttemptFailed and Ended (else 0).
        int32_t code;
    };

    void OnStateChange(downloader::CDownloader* worker, downloader::DownloadState state) override;
    void OnAttemptFailed(downloader::CDownloader* worker, int32_t code) override;
    void OnEnded(downloader::CDownloader* worker, const downloader::WorkerEnd& end) override;

    std::vector<Event> Events() const;
    // The states the worker went through, in order: those on its way and
    // each end's.
    std::vector<downloader::DownloadState> States() const;
    // The ends, in order.
    std::vector<downloader::WorkerEnd> Ends() const;
    int Count(Event::Kind kind) const;
    int CountState(downloader::DownloadState state) const;
    int CountEnds(downloader::DownloadState state) const;
    // True once `count` states `state` (on the way or ends) are recorded,
    // false after timeoutMs.
    bool WaitForState(downloader::DownloadState state, int timeoutMs, int count = 1);
    // True once `count` events of the kind are recorded, false after timeoutMs.
    bool WaitFor(Event::Kind kind, int timeoutMs, int count = 1);
    // True once an end in `state` is recorded, false after timeoutMs.
    bool WaitForEnd(downloader::DownloadState state, int timeoutMs);

  private:
    void Record(const Event& event);
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

    mutable Poco::FastMutex mutex_;
    Poco::Condition changed_;
    std::vector<Event> events_;
    std::vector<downloader::WorkerEnd> ends_;
};

}  // namespace workertest
