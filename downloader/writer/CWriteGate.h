#pragma once

#include <atomic>
#include <cstdint>

#include "common/CMutex.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {

// Submit and Reset run on the producer's (worker's) thread; Wake may be
// called from any thread.
//
// A producer's way into a writer's queue whose wait for room another thread
// can end: Wake sets the flag that the writer's Write looks at and makes the
// writer the producer currently waits on look at it again. The writer named
// in Submit is held by the caller for the whole call, and Wake reaches it
// only under the gate's lock, which Submit takes before it lets the writer go.
class CWriteGate {
  public:
    CWriteGate() = default;
    CWriteGate(const CWriteGate&) = delete;
    CWriteGate& operator=(const CWriteGate&) = delete;

    // Queues the request in `writer`, waiting for room; false (nothing
    // queued) when Wake ended the wait.
    bool Submit(CFileWriter& writer, const WriteRequestPtr& request) EXCLUDES(mutex_);
    // Ends the current wait and every later one until Reset.
    void Wake() EXCLUDES(mutex_);
    // Waits may last again (the next download).
    void Reset() { woken_ = false; }
    bool IsWoken() const { return woken_.load(); }

  private:
    std::atomic<bool> woken_{false};
    common::CMutex mutex_;
    CFileWriter* waitingOn_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace downloader
