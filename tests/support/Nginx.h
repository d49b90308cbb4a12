#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace testsupport {

// Used by the test thread that owns it.
//
// A real nginx (/usr/sbin/nginx), run as the current user with its own
// prefix and temporary folders, serving a folder on a free loopback port.
class Nginx {
  public:
    struct Options {
        int64_t rateLimit = 0;    // bytes per second per connection (limit_rate); 0: none
        int connectionLimit = 0;  // connections per client; more get 403; 0: none
        bool accessLog = false;   // record every request (AccessLog)
        // PEM files: served over TLS (https) when both are given.
        std::string tlsCertificate;
        std::string tlsKey;
        // Lines added inside the server block (locations, redirects).
        std::string serverLines;
    };

    // One request as nginx logged it when it ended (also when the client
    // went away in the middle of the answer).
    struct AccessEntry {
        int64_t startMs = 0;     // when the request arrived, milliseconds since the epoch
        int64_t endMs = 0;       // when it was logged
        int64_t connection = 0;  // nginx's connection serial number
        int status = 0;
        int64_t bodyBytes = 0;  // body bytes sent to the client
        std::string method;
        std::string range;  // the Range header, "" without one
        std::string uri;
    };

    explicit Nginx(const std::string& root);
    Nginx(const std::string& root, const Options& options);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path ("https://" when served over TLS).
    std::string Url(const std::string& path) const;
    // The requests logged so far, in the order they ended; empty unless
    // Options::accessLog.
    std::vector<AccessEntry> AccessLog() const;

  private:
    std::string Configuration(const std::string& root, const Options& options) const;

    TempDir prefix_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace testsupport
