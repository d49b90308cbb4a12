#include "support/FtpServer.h"

#include <vector>

namespace testsupport {

FtpServer::FtpServer(const std::string& root, const std::string& user, const std::string& password)
    : user_(user),
      password_(password),
      process_(std::make_unique<PeerProcess>(
          "/usr/bin/python3",
          std::vector<std::string>{"-u", SourcePath("tools/peers/ftp_peer.py"), "--root", root,
                                   "--user", user, "--password", password})) {
    port_ = process_->ReadPort(10000);
}

FtpServer::~FtpServer() = default;

std::string FtpServer::Url(const std::string& path, const std::string& userInfo) const {
    return "ftp://" + userInfo + "127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
