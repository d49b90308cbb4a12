/*
 * Runs posted calls on one dedicated thread. Post appends to the shared queue and wakes the
 * thread, and Run pops each call and runs it with the mutex released. The destructor sets quit and
 * then either joins or, when called from the thread itself, clears the queue and detaches.
 */
#include "downloader/task/CTaskEventThread.h"

#include <utility>

namespace downloader {

CTaskEventThread::CTaskEventThread() : queue_(std::make_shared<Queue>()) {
    // The lambda captures the shared queue, not this, so the thread can keep running after the
    // object is gone.
    thread_ = std::thread([queue = queue_] { Run(queue); });
}

CTaskEventThread::~CTaskEventThread() {
    {
        common::CLock guard(queue_->mutex);
        queue_->quit = true;
        if (IsCurrent()) {
            // The calls still queued would reach an object that is going.
            queue_->calls.clear();
        }
    }
    queue_->posted.notify_one();
    if (IsCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CTaskEventThread::Post(std::function<void()> call) {
    {
        common::CLock guard(queue_->mutex);
        queue_->calls.push_back(std::move(call));
    }
    queue_->posted.notify_one();
}

bool CTaskEventThread::IsCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void CTaskEventThread::Run(const std::shared_ptr<Queue>& queue) {
    Queue& q = *queue;
    for (;;) {
        std::function<void()> call;
        {
            common::CLock lock(q.mutex);
            while (!q.quit && q.calls.empty()) {
                q.posted.wait(q.mutex);
            }
            // The wait ends only on quit or on a queued call, so an empty queue here means quit;
            // calls still queued at quit are run first.
            if (q.calls.empty()) {
                return;  // quit, and nothing left to run
            }
            call = std::move(q.calls.front());
            q.calls.pop_front();
        }
        call();
    }
}

}  // namespace downloader
