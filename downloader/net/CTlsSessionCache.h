#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CMutex.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace downloader {

// Safe to call from any thread.
//
// The TLS sessions a server gave, for the next connections to it. A run opens
// several connections to one server at once; resuming the first one's session
// spares each of the others the certificate (the server sends and signs none,
// the client parses and checks none), where a full handshake costs about as
// much CPU as a few hundred kilobytes of the body. A session is offered only
// to the host name and port it was made for, through the same client context
// (so the same trust anchors and verification), because a resumed connection
// does not show or check a certificate again: the first connection's check
// stands for it. A server that does not know the session, or no longer wants
// it, answers with a full handshake, checked as any other. At most
// kMaxSessions are kept, the latest for each server.
class CTlsSessionCache {
  public:
    static constexpr std::size_t kMaxSessions = 64;

    static CTlsSessionCache& Instance();

    CTlsSessionCache() = default;
    ~CTlsSessionCache();
    CTlsSessionCache(const CTlsSessionCache&) = delete;
    CTlsSessionCache& operator=(const CTlsSessionCache&) = delete;

    // Keeps a copy of `session`, made by `context` with host:port, in place
    // of the one kept for them.
    void Keep(const SSL_CTX* context, const std::string& host, uint16_t port,
              const SSL_SESSION* session) EXCLUDES(mutex_);
    // The session to offer to host:port through `context` (the caller frees
    // it with SSL_SESSION_free); null when none is kept or it can no longer
    // be resumed.
    SSL_SESSION* Find(const SSL_CTX* context, const std::string& host, uint16_t port) const
        EXCLUDES(mutex_);
    // Drops the session kept for them (after a failed handshake, so that the
    // next one is a full handshake).
    void Forget(const SSL_CTX* context, const std::string& host, uint16_t port) EXCLUDES(mutex_);
    std::size_t Size() const EXCLUDES(mutex_);

  private:
    struct Entry {
        const SSL_CTX* context = nullptr;
        std::string host;
        uint16_t port = 0;
        SSL_SESSION* session = nullptr;
    };
    // The entry for them; entries_.end() when none.
    std::vector<Entry>::const_iterator At(const SSL_CTX* context, const std::string& host,
                                          uint16_t port) const REQUIRES(mutex_);

    mutable common::CMutex mutex_;
    // Oldest first.
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace downloader
