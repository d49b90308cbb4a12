#pragma once

#include <Poco/Condition.h>
#include <Poco/Event.h>

#include <cstdint>

#include "common/CMutex.h"

namespace webinstaller {

// All methods are safe to call from any thread: a countdown of the download
// tasks that have not ended yet, with the waits a client on a thread of its
// own may use. The package download controller uses Begin, Done and IsDone.
class CDownloadState {
  public:
    // WaitChange and WaitCancel answers.
    static constexpr int32_t kAllDone = 0;
    static constexpr int32_t kMoreToCome = 1;
    static constexpr int32_t kCancelled = 2;
    static constexpr int32_t kNotCancelled = 3;

    CDownloadState();
    ~CDownloadState() = default;
    CDownloadState(const CDownloadState&) = delete;
    CDownloadState& operator=(const CDownloadState&) = delete;

    void Cancel();
    // Expects n tasks to end, none of them ended yet.
    void Begin(int32_t n);
    // One more task has ended.
    void Done();
    bool IsDone();
    // Waits without a time-out for the next Done (or Cancel): kCancelled,
    // kMoreToCome while tasks are outstanding, else kAllDone.
    int32_t WaitChange();
    // Waits at most that long for Cancel: kCancelled or kNotCancelled. A wait
    // that times out adds one to the time-out count, any other resets it.
    int32_t WaitCancel(int64_t milliseconds);
    int32_t GetTimeoutCount();
    void ResetTimeoutCount();

  private:
    int32_t expected_ GUARDED_BY(lock_) = 0;
    int32_t done_ GUARDED_BY(lock_) = 0;
    int32_t timeouts_ GUARDED_BY(lock_) = 0;
    bool cancelled_ GUARDED_BY(lock_) = false;

    Poco::Event countEvent_;
    Poco::Event cancelEvent_;
    common::CMutex lock_;
    Poco::Condition condition_;
};

}  // namespace webinstaller
