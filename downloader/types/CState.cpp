#include "downloader/types/CState.h"

#include <Poco/Timestamp.h>

namespace downloader {

CState::CState() : ready_(Poco::Event::EVENT_AUTORESET), available_(Poco::Event::EVENT_AUTORESET) {}

CState::~CState() = default;

ChangeStateRequestPtr CState::PopFront() {
    common::CLock lock(mutex_);
    ChangeStateRequestPtr request;
    if (!queue_.empty()) {
        request = queue_.front();
        queue_.pop_front();
    }
    if (queue_.empty()) {
        available_.reset();
    } else {
        available_.set();
    }
    return request;
}

ChangeStateRequestPtr CState::Take() {
    ready_.set();
    available_.wait();
    return PopFront();
}

void CState::WaitReady() {
    ready_.wait();
}

ChangeStateRequestPtr CState::TryTake(long milliseconds) {
    // The event can be set while the queue is empty (a poster sets it after
    // the command it queued was already taken): such a wake-up waits again
    // for the rest of the time instead of ending the wait early.
    const Poco::Timestamp start;
    for (;;) {
        const long left = milliseconds - static_cast<long>(start.elapsed() / 1000);
        if (left > 0) {
            available_.tryWait(left);
        }
        ChangeStateRequestPtr request = PopFront();
        if (!request.isNull() || left <= 0 || start.isElapsed(milliseconds * 1000L)) {
            return request;
        }
    }
}

bool CState::Post(const ChangeStateRequestPtr& request) {
    {
        common::CLock lock(mutex_);
        if (finished_) {
            return false;
        }
        queue_.push_back(request);
    }
    available_.set();
    return true;
}

void CState::PostStart(const CInfo& job) {
    Post(new CChangeStateRequest(Poco::SharedPtr<CInfo>(new CInfo(job))));
}

void CState::PostStop() {
    Post(new CChangeStateRequest(CChangeStateRequest::Stop));
}

void CState::PostAbort() {
    Post(new CChangeStateRequest(CChangeStateRequest::Abort));
}

bool CState::PostQuit() {
    Poco::SharedPtr<Poco::Event> done(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
    {
        ChangeStateRequestPtr request(new CChangeStateRequest(CChangeStateRequest::Quit));
        request->SetDoneEvent(done);
        if (!Post(request)) {
            return true;  // the thread has left its loop; the request is dropped here
        }
    }
    return done->tryWait(kQuitWaitMs);
}

void CState::QueueQuit() {
    Post(new CChangeStateRequest(CChangeStateRequest::Quit));
}

bool CState::HasPending() const {
    common::CLock lock(mutex_);
    return !queue_.empty();
}

void CState::Finish() {
    std::deque<ChangeStateRequestPtr> dropped;
    {
        common::CLock lock(mutex_);
        finished_ = true;
        dropped.swap(queue_);
        available_.reset();
    }
    // Dropping the requests outside the lock sets their done events.
}

bool CState::IsFinished() const {
    common::CLock lock(mutex_);
    return finished_;
}

}  // namespace downloader
