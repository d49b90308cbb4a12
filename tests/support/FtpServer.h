#pragma once

#include <memory>
#include <string>

#include "support/PeerProcess.h"

namespace testsupport {

// Used by the test thread that owns it.
//
// A real FTP server (pyftpdlib, tools/peers/ftp_peer.py) on a free loopback
// port, serving root to the anonymous login (read only) and to a user with a
// password (read and write).
class FtpServer {
  public:
    FtpServer(const std::string& root, const std::string& user = "tester",
              const std::string& password = "secret");
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // "ftp://" + userInfo ("" or "name@" or "name:password@") + "127.0.0.1:<port>" + path.
    std::string Url(const std::string& path, const std::string& userInfo = std::string()) const;

  private:
    std::string user_;
    std::string password_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace testsupport
