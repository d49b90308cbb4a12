#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace testsupport {

// Used by the test thread that owns it.
//
// A real FTP server (pyftpdlib, tools/peers/ftp_peer.py) on a free loopback
// port, serving root to the anonymous login (read only), to a user with a
// password (read and write) and to the user "guest" with an empty password
// (read only).
class FtpServer {
  public:
    struct Options {
        std::string user = "tester";
        std::string password = "secret";
        bool restSupported = true;      // false: REST is answered with 502
        std::string restReply;          // else, when given: REST is answered with this
        std::string eventLog;           // when given: "connect" / "login USER" lines go here
        std::string masqueradeAddress;  // when given: PASV replies name this address
        bool epsvSupported = true;      // false: EPSV is answered with 502 (PASV is used)
        int bannerBytes = 0;            // > 0: a multi-line welcome of about this size
        std::string endlessReply;       // "welcome-lines", "welcome-line", "size-lines": never ends
        // When given: the data connections together send this many bytes of
        // files, then hold the rest while the server lives (WaitForHeld).
        std::optional<int64_t> gate;
    };

    explicit FtpServer(const std::string& root);
    FtpServer(const std::string& root, const Options& options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    static std::string PasswordlessUser() { return "guest"; }
    // "ftp://" + userInfo ("" or "name@" or "name:password@") + "127.0.0.1:<port>" + path.
    std::string Url(const std::string& path, const std::string& userInfo = std::string()) const;
    // With Options::gate: true once a data connection waits at the gate (the
    // client has had every byte it allows), false after timeoutMs.
    bool WaitForHeld(int timeoutMs) const;

  private:
    std::string user_;
    std::string password_;
    TempDir events_;
    std::string eventLog_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace testsupport
