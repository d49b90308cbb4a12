#include "downloader/net/CWakeableSocketImpl.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "downloader/net/CConnectionShelf.h"

namespace downloader {

CWakeableSocketImpl::CWakeableSocketImpl(std::shared_ptr<CConnectionWaker::Group> group,
                                         bool watched)
    : group_(std::move(group)) {
    common::CLock lock(group_->mutex);
    group_->sockets.insert(this);
    woken_ = group_->woken;
    if (watched) {
        minSpeed_ = group_->minSpeed;
        minSpeedTime_ = group_->minSpeedTime;
    }
}

CWakeableSocketImpl::~CWakeableSocketImpl() {
    common::CLock lock(group_->mutex);
    group_->sockets.erase(this);
    StreamSocketImpl::close();
}

void CWakeableSocketImpl::WakeLocked() {
    woken_ = true;
    ShutDownLocked();
}

void CWakeableSocketImpl::ShutDownLocked() {
    if (sockfd() != POCO_INVALID_SOCKET) {
        // Errors (not connected yet, shut already) change nothing here.
        ::shutdown(sockfd(), SHUT_RDWR);
    }
}

bool CWakeableSocketImpl::IsWoken() const {
    common::CLock lock(group_->mutex);
    return woken_;
}

void CWakeableSocketImpl::ThrowIfWoken() const {
    if (IsWoken()) {
        throw Poco::Net::ConnectionAbortedException("connection stopped");
    }
}

void CWakeableSocketImpl::connect(const Poco::Net::SocketAddress& address) {
    // The same steps, so that a stop ends this wait too.
    connect(address, Poco::Timespan(24 * 3600, 0));
}

void CWakeableSocketImpl::connect(const Poco::Net::SocketAddress& address,
                                  const Poco::Timespan& timeout) {
    // A connection opened ahead for this address saves the handshake's
    // round trip (or what is left of it); one that was refused or reset
    // meanwhile gives way to a connect of our own. A stop or the time-out
    // ends the connect as it would end ours.
    if (AdoptPrepared(address)) {
        PrepareOthers(address);
        try {
            WaitConnected(address, timeout);
            return;
        } catch (const Poco::Net::ConnectionAbortedException&) {
            throw;
        } catch (const Poco::TimeoutException&) {
            throw;
        } catch (const Poco::Exception&) {
            close();
        }
    }
    const bool underWay = StartConnect(address);
    // The others' handshakes overlap ours.
    PrepareOthers(address);
    if (underWay) {
        WaitConnected(address, timeout);
        return;
    }
    setBlocking(true);
    ThrowIfWoken();
}

bool CWakeableSocketImpl::StartConnect(const Poco::Net::SocketAddress& address) {
    {
        common::CLock lock(group_->mutex);
        if (woken_) {
            throw Poco::Net::ConnectionAbortedException("connection stopped");
        }
        if (sockfd() == POCO_INVALID_SOCKET) {
            init(address.af());
        }
    }
    setBlocking(false);
    if (::connect(sockfd(), address.addr(), address.length()) == 0) {
        return false;
    }
    const int err = lastError();
    if (err != EINPROGRESS && err != EWOULDBLOCK) {
        setBlocking(true);
        error(err, address.toString());
    }
    return true;
}

bool CWakeableSocketImpl::AdoptPrepared(const Poco::Net::SocketAddress& address) {
    common::CLock lock(group_->mutex);
    if (woken_ || sockfd() != POCO_INVALID_SOCKET) {
        return false;
    }
    const int fd = CConnectionShelf::Instance().Take(address);
    if (fd < 0) {
        return false;
    }
    reset(fd);
    return true;
}

void CWakeableSocketImpl::WaitConnected(const Poco::Net::SocketAddress& address,
                                        const Poco::Timespan& timeout) {
    setBlocking(false);
    try {
        const Poco::Timestamp started;
        const Poco::Timespan step(kConnectStepMs * 1000);
        for (;;) {
            ThrowIfWoken();
            if (poll(step, SELECT_READ | SELECT_WRITE | SELECT_ERROR)) {
                break;
            }
            if (started.elapsed() >= timeout.totalMicroseconds()) {
                throw Poco::TimeoutException("connect timed out", address.toString());
            }
        }
        const int failed = socketError();
        if (failed != 0) {
            error(failed, address.toString());
        }
    } catch (const Poco::Exception&) {
        setBlocking(true);
        throw;
    }
    setBlocking(true);
    ThrowIfWoken();
}

void CWakeableSocketImpl::PrepareOthers(const Poco::Net::SocketAddress& address) {
    int count = 0;
    std::optional<Poco::Net::SocketAddress> before;
    {
        common::CLock lock(group_->mutex);
        if (group_->prepare <= 0 || group_->preparedFor == address) {
            return;
        }
        count = group_->prepare;
        before.swap(group_->preparedFor);
        group_->preparedFor = address;
    }
    CConnectionShelf& shelf = CConnectionShelf::Instance();
    if (before) {
        shelf.Drop(*before);
    }
    shelf.Open(address, count);
}

void CWakeableSocketImpl::close() {
    common::CLock lock(group_->mutex);
    StreamSocketImpl::close();
}

void CWakeableSocketImpl::setReceiveTimeout(const Poco::Timespan& timeout) {
    StreamSocketImpl::setReceiveTimeout(timeout);
    receiveTimeout_ = timeout.totalMicroseconds();
}

void CWakeableSocketImpl::BeginStep(const std::string& what, int64_t micros) {
    step_ = what;
    stepMicros_ = micros;
    stepEnd_ = micros > 0 ? Poco::Timestamp().epochMicroseconds() + micros : 0;
    stepFrom_ = received_;
}

std::string CWakeableSocketImpl::StepFailure() const {
    const std::string within = std::to_string(stepMicros_ / 1000) + " ms";
    // A silent peer is told as the receive time-out tells it.
    return received_ == stepFrom_ ? "no data for " + within
                                  : step_ + " did not end within " + within;
}

void CWakeableSocketImpl::EndStep() {
    stepEnd_ = 0;
}

int64_t CWakeableSocketImpl::EarliestEnd() const {
    int64_t deadline = 0;
    {
        common::CLock lock(group_->mutex);
        deadline = group_->deadline;
    }
    if (stepEnd_ > 0 && (deadline == 0 || stepEnd_ < deadline)) {
        return stepEnd_;
    }
    return deadline;
}

void CWakeableSocketImpl::GiveUp(const std::string& reason) {
    {
        common::CLock lock(group_->mutex);
        group_->failure = reason;
    }
    throw Poco::TimeoutException(reason);
}

void CWakeableSocketImpl::WaitReadable() {
    const int64_t deadline = EarliestEnd();
    const int64_t started = Poco::Timestamp().epochMicroseconds();
    if (minSpeed_ > 0 && windowStart_ == 0) {
        windowStart_ = started;
    }
    for (;;) {
        const int64_t now = Poco::Timestamp().epochMicroseconds();
        if (deadline > 0 && now >= deadline) {
            GiveUp(deadline == stepEnd_ ? StepFailure() : "the download's time limit has passed");
        }
        if (minSpeed_ > 0 && now - windowStart_ >= minSpeedTime_ * 1000000) {
            if (windowBytes_ < minSpeed_ * minSpeedTime_) {
                GiveUp("slower than " + std::to_string(minSpeed_) + " bytes/s for " +
                       std::to_string(minSpeedTime_) + " s (" + std::to_string(windowBytes_) +
                       " bytes)");
            }
            windowStart_ = now;
            windowBytes_ = 0;
        }
        if (receiveTimeout_ > 0 && now - started >= receiveTimeout_) {
            GiveUp("no data for " + std::to_string(receiveTimeout_ / 1000) + " ms");
        }
        int64_t until = receiveTimeout_ > 0 ? started + receiveTimeout_ : 0;
        if (deadline > 0 && (until == 0 || deadline < until)) {
            until = deadline;
        }
        if (minSpeed_ > 0) {
            const int64_t windowEnd = windowStart_ + minSpeedTime_ * 1000000;
            if (until == 0 || windowEnd < until) {
                until = windowEnd;
            }
        }
        if (until == 0) {
            return;  // the plain blocking read
        }
        if (poll(Poco::Timespan(until - now), SELECT_READ | SELECT_ERROR)) {
            return;
        }
    }
}

void CWakeableSocketImpl::AckNow() {
    // A sender that delays a short last segment until the bytes before it
    // are acknowledged (Nagle; a server that corks its answers ends each one
    // so) would wait for our delayed acknowledgement, up to 40 ms at the end
    // of every answer. About to wait for the peer, we acknowledge at once;
    // the kernel leaves quick mode again by itself.
    const int on = 1;
    // A failure only costs that wait.
    (void)::setsockopt(sockfd(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int CWakeableSocketImpl::SpliceTo(int pipe, int length, bool mayWait) {
    if (length <= 0) {
        return 0;
    }
    // Only bytes that are there are spliced without a wait; a splice with
    // none waits in the kernel like the plain blocking read, which a wake
    // (shutdown) ends.
    int ready = 0;
    const int64_t deadline = EarliestEnd();
    if (deadline != 0 && Poco::Timestamp().epochMicroseconds() >= deadline) {
        WaitReadable();
    } else if (::ioctl(sockfd(), FIONREAD, &ready) != 0 || ready <= 0) {
        if (!mayWait) {
            return kWouldWait;
        }
        AckNow();
        WaitReadable();
    }
    const ssize_t moved = ::splice(sockfd(), nullptr, pipe, nullptr, static_cast<size_t>(length),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved < 0) {
        if (errno == EAGAIN) {
            return kPipeFull;
        }
        error(errno);
    }
    windowBytes_ += moved;
    received_ += moved;
    return static_cast<int>(moved);
}

int CWakeableSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    if (length > 0) {
        // Bytes that are already there need no poll (the library makes an
        // epoll set for every one); the deadline and the step's end still
        // hold.
        const int64_t deadline = EarliestEnd();
        if (deadline == 0 || Poco::Timestamp().epochMicroseconds() < deadline) {
            const ssize_t ready =
                ::recv(sockfd(), buffer, static_cast<size_t>(length), flags | MSG_DONTWAIT);
            if (ready > 0) {
                windowBytes_ += ready;
                received_ += ready;
                return static_cast<int>(ready);
            }
            if (ready < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                AckNow();
            }
        }
        WaitReadable();
    }
    const int n = StreamSocketImpl::receiveBytes(buffer, length, flags);
    if (n > 0) {
        windowBytes_ += n;
        received_ += n;
    }
    return n;
}

}  // namespace downloader
