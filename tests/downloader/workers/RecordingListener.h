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
        enum Kind { Complete, Error, StateChange, Forbidden } kind;
        downloader::DownloadState state;  // StateChange only (else Stopped)
    };

    void OnComplete(downloader::CDownloader* worker) override;
    void OnError(downloader::CDownloader* worker, common::ResultPtr result) override;
    void OnStateChange(downloader::CDownloader* worker, downloader::DownloadState state) override;
    void OnForbidden(downloader::CDownloader* worker, common::ResultPtr result) override;

    std::vector<Event> Events() const;
    // The reported states, in order.
    std::vector<downloader::DownloadState> States() const;
    int Count(Event::Kind kind) const;
    int CountState(downloader::DownloadState state) const;
    // True once `count` state changes to `state` are recorded, false after timeoutMs.
    bool WaitForState(downloader::DownloadState state, int timeoutMs, int count = 1);
    // True once `count` events of the kind are recorded, false after timeoutMs.
    bool WaitFor(Event::Kind kind, int timeoutMs, int count = 1);

  private:
    void Record(const Event& event);
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

    mutable Poco::FastMutex mutex_;
    Poco::Condition changed_;
    std::vector<Event> events_;
};

}  // namespace workertest
