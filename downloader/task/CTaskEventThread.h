#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "common/CMutex.h"

namespace downloader {

// Any thread posts; one thread of its own runs the posted calls, one at a
// time and in the order they were posted, holding no lock of the poster's.
//
// A download task's client hears from the task on this thread, so that the
// task's lock is never held during a listener call and a listener may call
// the task back, even Start, which joins the worker threads.
class CTaskEventThread {
  public:
    CTaskEventThread();
    // Runs what is still queued, then joins the thread. From a posted call
    // (the thread itself) it drops the queue and lets the thread end alone.
    ~CTaskEventThread();
    CTaskEventThread(const CTaskEventThread&) = delete;
    CTaskEventThread& operator=(const CTaskEventThread&) = delete;

    void Post(std::function<void()> call);
    // True on the thread that runs the posted calls.
    bool IsCurrent() const;

  private:
    // Shared with the thread, so that it may outlive this object when the
    // object is destroyed from a posted call.
    struct Queue {
        common::CMutex mutex;
        std::condition_variable_any posted;  // waited on with mutex
        std::deque<std::function<void()>> calls GUARDED_BY(mutex);
        bool quit GUARDED_BY(mutex) = false;
    };
    static void Run(const std::shared_ptr<Queue>& queue);

    const std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

}  // namespace downloader
