/*
 * Gives thin, locked access to the Group that this waker shares with every CWakeableSocketImpl
 * made for it. The sockets read minSpeed, deadline and prepare from the Group and write failure to
 * it. Wake sets woken and wakes each registered socket. Interrupt only shuts the current sockets
 * down, without the flag, so sockets made later are not affected.
 */
#include "downloader/net/CConnectionWaker.h"

#include <Poco/Timestamp.h>

#include "downloader/net/CWakeableSocketImpl.h"

namespace downloader {

CConnectionWaker::CConnectionWaker() : group_(std::make_shared<Group>()) {}

Poco::Net::StreamSocket CConnectionWaker::NewSocket(bool watched) {
    return Poco::Net::StreamSocket(new CWakeableSocketImpl(group_, watched));
}

void CConnectionWaker::PrepareConnections(int count) {
    common::CLock lock(group_->mutex);
    group_->prepare = count;
}

void CConnectionWaker::Wake() {
    common::CLock lock(group_->mutex);
    group_->woken = true;
    for (CWakeableSocketImpl* socket : group_->sockets) {
        socket->WakeLocked();
    }
}

void CConnectionWaker::Interrupt() {
    common::CLock lock(group_->mutex);
    for (CWakeableSocketImpl* socket : group_->sockets) {
        socket->ShutDownLocked();
    }
}

void CConnectionWaker::Reset() {
    common::CLock lock(group_->mutex);
    group_->woken = false;
}

void CConnectionWaker::SetMinSpeed(int64_t bytesPerSecond, int64_t seconds) {
    common::CLock lock(group_->mutex);
    // Both values are zeroed unless both are positive, so (1000, 0) means no minimum at all.
    group_->minSpeed = bytesPerSecond > 0 && seconds > 0 ? bytesPerSecond : 0;
    group_->minSpeedTime = bytesPerSecond > 0 && seconds > 0 ? seconds : 0;
}

void CConnectionWaker::SetDeadline(int64_t epochMicroseconds) {
    common::CLock lock(group_->mutex);
    group_->deadline = epochMicroseconds;
}

bool CConnectionWaker::IsPastDeadline() const {
    common::CLock lock(group_->mutex);
    // A deadline of 0 means none.
    return group_->deadline > 0 && Poco::Timestamp().epochMicroseconds() >= group_->deadline;
}

std::string CConnectionWaker::TakeFailure() {
    common::CLock lock(group_->mutex);
    std::string failure;
    // Swapping empties the stored reason, so each reason is returned once.
    failure.swap(group_->failure);
    return failure;
}

bool CConnectionWaker::IsWoken() const {
    common::CLock lock(group_->mutex);
    return group_->woken;
}

}  // namespace downloader
