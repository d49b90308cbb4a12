#pragma once

#include <atomic>
#include <cstdint>

#include "common/CMutex.h"
#include "common/ThreadSafety.h"
#include "downloader/net/CConnectionWaker.h"

namespace downloader {

// Begin, End and WasCut run on the worker's thread; Cut on any thread (the
// one of the connection that took over).
//
// Which record's answers a worker reads, so that another connection that
// took over the rest of that answer can end the worker's connection at once:
// a read waiting on a stalled answer then returns.
class CCuttableAnswers {
  public:
    explicit CCuttableAnswers(CConnectionWaker& waker) : waker_(waker) {}

    CCuttableAnswers(const CCuttableAnswers&) = delete;
    CCuttableAnswers& operator=(const CCuttableAnswers&) = delete;

    // The worker reads answers for record `token` from now on, and no more.
    void Begin(uint64_t token) EXCLUDES(mutex_);
    void End() EXCLUDES(mutex_);
    // Ends the worker's connections now when it reads answers for record
    // `token`; nothing happens otherwise.
    void Cut(uint64_t token) EXCLUDES(mutex_);
    // Cut ended a connection since Begin.
    bool WasCut() const { return cut_.load(); }

  private:
    CConnectionWaker& waker_;
    // The lock keeps a cut from ending a connection of the worker's next
    // record.
    common::CMutex mutex_;
    bool answering_ GUARDED_BY(mutex_) = false;
    uint64_t token_ GUARDED_BY(mutex_) = 0;
    std::atomic<bool> cut_{false};
};

}  // namespace downloader
