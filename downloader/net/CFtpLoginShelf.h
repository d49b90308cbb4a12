#pragma once

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/CMutex.h"

namespace downloader {

// Safe to call from any thread; sessions are closed outside the lock.
//
// Keeps the FTP probe's logged-in control connection open while the workers
// of the same server and user log in. Some servers' master process stalls
// for a good part of a second accepting new connections when a session ends
// while others arrive; with the probe's session still open, the workers'
// connections are taken at once. The parked session is closed (QUIT) when
// the expected number of workers has logged in, at once when a worker's
// login is refused (the server may count the probe's session against its
// limit), when a newer one is parked for the same key, or, found on any later
// call, when it was parked more than kHoldMicros ago.
class CFtpLoginShelf {
  public:
    using SessionPtr = std::unique_ptr<Poco::Net::FTPClientSession>;

    static constexpr int64_t kHoldMicros = 10 * 1000 * 1000;

    static CFtpLoginShelf& Instance();
    static std::string KeyOf(const std::string& host, Poco::UInt16 port, const std::string& user);

    CFtpLoginShelf() = default;
    ~CFtpLoginShelf();
    CFtpLoginShelf(const CFtpLoginShelf&) = delete;
    CFtpLoginShelf& operator=(const CFtpLoginShelf&) = delete;

    // Keeps `session` open until `logins` workers of `key` have logged in.
    void Park(const std::string& key, SessionPtr session, int logins) EXCLUDES(mutex_);
    // A worker of `key` logged in, or was refused.
    void LoggedIn(const std::string& key, bool refused) EXCLUDES(mutex_);
    // True while a session of `key` is kept open.
    bool Holds(const std::string& key) const EXCLUDES(mutex_);

  private:
    struct Entry {
        SessionPtr session;
        int logins = 0;
        int64_t parkedAt = 0;
    };
    // Moves the expired entries' sessions into `closing`.
    void Expire(std::vector<SessionPtr>& closing) REQUIRES(mutex_);
    static void CloseAll(std::vector<SessionPtr>& closing);

    mutable common::CMutex mutex_;
    std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace downloader
