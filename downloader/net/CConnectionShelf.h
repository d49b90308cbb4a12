#pragma once

#include <Poco/Net/SocketAddress.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CMutex.h"

namespace downloader {

// Safe to call from any thread; descriptors are closed outside the lock.
//
// Connections opened ahead of need. While a probe waits for its answer, the
// workers that will follow it need connections to the same address; opened
// now, their TCP handshakes overlap the probe's round trip instead of coming
// after it, and the run's first bytes come one round trip sooner (what a long
// path costs). A connection is handed out (Take) still connecting or
// connected, never one the server has closed or written to, and never one
// older than kHoldMicros: a server may drop a silent connection, and a
// request sent on it would fail. What nobody takes is closed when it expires
// (seen on any later call), when its address is dropped, or on Clear.
class CConnectionShelf {
  public:
    static constexpr int64_t kHoldMicros = 5 * 1000 * 1000;
    // At most this many connections wait on the shelf, whatever is asked.
    static constexpr std::size_t kMaxHeld = 32;

    static CConnectionShelf& Instance();

    CConnectionShelf() = default;
    ~CConnectionShelf();
    CConnectionShelf(const CConnectionShelf&) = delete;
    CConnectionShelf& operator=(const CConnectionShelf&) = delete;

    // Starts connections to `address` until `count` of them wait here, and
    // returns at once.
    void Open(const Poco::Net::SocketAddress& address, int count) EXCLUDES(mutex_);
    // A descriptor (non-blocking, close-on-exec) connected or still
    // connecting to `address`, now the caller's; -1 when none is ready.
    int Take(const Poco::Net::SocketAddress& address) EXCLUDES(mutex_);
    // Closes the connections to `address` nobody took.
    void Drop(const Poco::Net::SocketAddress& address) EXCLUDES(mutex_);
    // Closes every connection nobody took.
    void Clear() EXCLUDES(mutex_);
    // Connections waiting, expired ones included.
    std::size_t Held() const EXCLUDES(mutex_);

  private:
    struct Entry {
        std::string address;
        int fd = -1;
        int64_t openedAt = 0;
    };
    // Moves the entries that `drop` selects into `closing`.
    template <typename Predicate>
    void Remove(Predicate drop, std::vector<int>& closing) REQUIRES(mutex_);
    static void CloseAll(const std::vector<int>& closing);
    // Neither closed nor written to by the server.
    static bool Usable(int fd);

    mutable common::CMutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace downloader
