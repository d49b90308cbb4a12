/*
 * Keeps one process-wide list of non-blocking sockets opened ahead of use, keyed by the address's
 * text. Each call takes the lock only to edit entries_. It collects the descriptors to close in a
 * local vector, and CloseAll closes them after the lock is released. Remove selects entries for
 * every call. Open prunes expired entries before it starts connects, which run outside the lock.
 * Take also drops entries that Usable rejects.
 */
#include "downloader/net/CConnectionShelf.h"

#include <Poco/Timestamp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace downloader {
namespace {

int64_t Now() {
    return Poco::Timestamp().epochMicroseconds();
}

}  // namespace

CConnectionShelf& CConnectionShelf::Instance() {
    static CConnectionShelf shelf;
    return shelf;
}

CConnectionShelf::~CConnectionShelf() {
    Clear();
}

void CConnectionShelf::Open(const Poco::Net::SocketAddress& address, int count) {
    const std::string key = address.toString();
    std::vector<int> closing;
    std::vector<int> opened;
    {
        common::CLock lock(mutex_);
        const int64_t now = Now();
        // Expired entries are pruned first, so they neither count as held for this address nor
        // take up room.
        Remove([now](const Entry& e) { return now - e.openedAt > kHoldMicros; }, closing);
        // A probe asked again opens no more than the first one did.
        const auto held = std::count_if(entries_.begin(), entries_.end(),
                                        [&key](const Entry& e) { return e.address == key; });
        // Example: 3 asked, 1 already held, 30 entries in all leaves room 2, so count = min(2, 2)
        // = 2. A zero or negative count opens nothing.
        const std::size_t room = kMaxHeld - std::min(kMaxHeld, entries_.size());
        count = std::min(count - static_cast<int>(held), static_cast<int>(room));
    }
    CloseAll(closing);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(address.af(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        // EINPROGRESS is the normal reply of a non-blocking connect that is still under way, so
        // that socket is kept.
        if (::connect(fd, address.addr(), address.length()) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            break;  // the worker's own connect will say why
        }
        opened.push_back(fd);
    }
    common::CLock lock(mutex_);
    // Each new socket's hold time starts when it is recorded.
    for (const int fd : opened) {
        entries_.push_back({key, fd, Now()});
    }
}

int CConnectionShelf::Take(const Poco::Net::SocketAddress& address) {
    const std::string key = address.toString();
    std::vector<int> closing;
    int taken = -1;
    {
        common::CLock lock(mutex_);
        const int64_t now = Now();
        // Usable polls with a zero timeout, so the check costs no wait while the lock is held.
        Remove([now](const Entry& e) { return now - e.openedAt > kHoldMicros || !Usable(e.fd); },
               closing);
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&key](const Entry& e) { return e.address == key; });
        // Entries are appended and Remove keeps their order, so the first match is the oldest live
        // one for the address.
        if (found != entries_.end()) {
            taken = found->fd;
            entries_.erase(found);
        }
    }
    CloseAll(closing);
    return taken;
}

void CConnectionShelf::Drop(const Poco::Net::SocketAddress& address) {
    const std::string key = address.toString();
    std::vector<int> closing;
    {
        common::CLock lock(mutex_);
        Remove([&key](const Entry& e) { return e.address == key; }, closing);
    }
    CloseAll(closing);
}

void CConnectionShelf::Clear() {
    std::vector<int> closing;
    {
        common::CLock lock(mutex_);
        Remove([](const Entry&) { return true; }, closing);
    }
    CloseAll(closing);
}

std::size_t CConnectionShelf::Held() const {
    common::CLock lock(mutex_);
    return entries_.size();
}

template <typename Predicate>
void CConnectionShelf::Remove(Predicate drop, std::vector<int>& closing) {
    // stable_partition moves the dropped entries to the tail, keeping the rest in order. Their
    // descriptors are copied out before the tail is erased.
    const auto kept = std::stable_partition(entries_.begin(), entries_.end(),
                                            [&drop](const Entry& e) { return !drop(e); });
    for (auto it = kept; it != entries_.end(); ++it) {
        closing.push_back(it->fd);
    }
    entries_.erase(kept, entries_.end());
}

void CConnectionShelf::CloseAll(const std::vector<int>& closing) {
    for (const int fd : closing) {
        ::close(fd);
    }
}

bool CConnectionShelf::Usable(int fd) {
    // A server speaks only when asked: a readable connection was closed (or
    // is talking out of turn). One still connecting has no events yet; one
    // whose connect failed reports an error.
    pollfd watched{fd, POLLIN, 0};
    // A failing poll counts as unusable, so that socket is closed rather than handed out.
    if (::poll(&watched, 1, 0) < 0) {
        return false;
    }
    // Any of these events rules the socket out. No events means it is still connecting or is
    // connected and quiet.
    return (watched.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace downloader
