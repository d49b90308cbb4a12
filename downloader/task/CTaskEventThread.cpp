#include "downloader/task/CTaskEventThread.h"

#include <utility>

namespace downloader {

CTaskEventThread::CTaskEventThread() : queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([queue = queue_] { Run(queue); });
}

CTaskEventThread::~CTaskEventThread() {
    {
        std::lock_guard<std::mutex> guard(queue_->mutex);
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
        std::lock_guard<std::mutex> guard(queue_->mutex);
        queue_->calls.push_back(std::move(call));
    }
    queue_->posted.notify_one();
}

bool CTaskEventThread::IsCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void CTaskEventThread::Run(const std::shared_ptr<Queue>& queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->posted.wait(lock, [&] { return queue->quit || !queue->calls.empty(); });
        if (queue->calls.empty()) {
            return;  // quit, and nothing left to run
        }
        std::function<void()> call = std::move(queue->calls.front());
        queue->calls.pop_front();
        lock.unlock();
        call();
        call = nullptr;
        lock.lock();
    }
}

}  // namespace downloader
