#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace testsupport {

// Used by the test thread that owns it.
//
// A real squid (/usr/sbin/squid) as a forward proxy on a free loopback
// port, with its own configuration, logs, pid file and no disk cache, in a
// folder of its own. It serves loopback clients only, plain HTTP requests
// (absolute URLs) and CONNECT tunnels to any port but kRefusedTunnelPort,
// which it refuses with 403. Run by root, squid
// switches to the "proxy" user, which then owns the folder.
class Squid {
  public:
    // One request as squid logged it when it ended.
    struct AccessEntry {
        std::string method;  // "GET", "CONNECT", ...
        std::string url;     // the absolute URL, "host:port" for CONNECT
        int status = 0;      // the status squid answered with
    };

    static constexpr int kRefusedTunnelPort = 1;

    Squid();
    ~Squid();
    Squid(const Squid&) = delete;
    Squid& operator=(const Squid&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>".
    std::string Url() const;
    // The requests logged so far, in the order they ended.
    std::vector<AccessEntry> AccessLog() const;
    // Entries with that method and URL logged so far.
    int Count(const std::string& method, const std::string& url) const;
    // Waits (at most timeoutMs) until at least `count` such entries are
    // logged; whether they are.
    bool WaitForCount(const std::string& method, const std::string& url, int count,
                      int timeoutMs) const;

  private:
    std::string Configuration() const;

    TempDir dir_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace testsupport
