#pragma once

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/CMutex.h"

namespace downloader {

class CWakeableSocketImpl;

// All methods are safe to call from any thread: the owner of the connections
// makes its sockets here, any other thread (a stop) may Wake them.
//
// The connections of one worker or one probe that a stop must end at once.
// Every socket made with NewSocket (or any CWakeableSocketImpl made for
// GetGroup) is ended by Wake, and so is every socket made after it until
// Reset. The sockets register themselves in the group for their lifetime;
// the group's lock is also the lock of their closing, so Wake never shuts
// down a descriptor number that was closed and handed out again meanwhile.
class CConnectionWaker {
  public:
    // Shared by the waker and its sockets, which may outlive it.
    struct Group {
        common::CMutex mutex;
        std::set<CWakeableSocketImpl*> sockets GUARDED_BY(mutex);
        bool woken GUARDED_BY(mutex) = false;
        // Liveness of the sockets made with `watched` (see NewSocket):
        // fewer than minSpeed bytes/s over minSpeedTime seconds ends them.
        int64_t minSpeed GUARDED_BY(mutex) = 0;
        int64_t minSpeedTime GUARDED_BY(mutex) = 0;
        // Microseconds since 1970 after which every read and connect fails;
        // 0: none.
        int64_t deadline GUARDED_BY(mutex) = 0;
        // Why a socket of the group gave up last (slow, deadline); empty
        // otherwise.
        std::string failure GUARDED_BY(mutex);
        // Connections to open ahead (CConnectionShelf) beside each connect
        // of the group to a new address, and the address they went to last.
        int prepare GUARDED_BY(mutex) = 0;
        std::optional<Poco::Net::SocketAddress> preparedFor GUARDED_BY(mutex);
    };

    CConnectionWaker();

    CConnectionWaker(const CConnectionWaker&) = delete;
    CConnectionWaker& operator=(const CConnectionWaker&) = delete;

    // An unconnected stream socket that Wake ends. A watched one (a
    // connection that carries the file) also ends when it is slower than
    // the minimum speed.
    Poco::Net::StreamSocket NewSocket(bool watched = true);
    const std::shared_ptr<Group>& GetGroup() const { return group_; }

    // Ends every connection of the group; until Reset, new ones are ended
    // as soon as they are made.
    void Wake();
    // For the next download: sockets made from now on are not woken.
    void Reset();
    // Ends the connections of the group now, but not the ones made later: a
    // read blocked on one returns at once (the end of the stream).
    void Interrupt();
    bool IsWoken() const;

    // For sockets made from now on: bytes per second and seconds (0 for
    // either: no minimum).
    void SetMinSpeed(int64_t bytesPerSecond, int64_t seconds);
    // From now on, a socket of the group that connects to an address the
    // group has not connected to opens `count` more connections to it on the
    // shelf, for the workers that follow, and drops the ones it opened for
    // the address before (a redirect moved on). 0: none.
    void PrepareConnections(int count);
    // For every socket of the group (0: none).
    void SetDeadline(int64_t epochMicroseconds);
    bool IsPastDeadline() const;
    // The reason the last socket gave up, cleared.
    std::string TakeFailure();

  private:
    // Constant after construction.
    const std::shared_ptr<Group> group_;
};

}  // namespace downloader
