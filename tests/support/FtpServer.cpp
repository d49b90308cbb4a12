/*
 * Starts the Python FTP peer under python3 with flags built from Options, then waits for the child
 * to report its port. WaitForHeld polls the peer's event log for a "held" line. The log is the
 * caller's path or, by default, a file in the server's own temporary directory, so events_ must be
 * constructed before eventLog_, as the member order in the header provides.
 */
#include "support/FtpServer.h"

#include <chrono>
#include <thread>
#include <vector>

namespace testsupport {

FtpServer::FtpServer(const std::string& root) : FtpServer(root, Options()) {}

FtpServer::FtpServer(const std::string& root, const Options& options)
    : user_(options.user),
      password_(options.password),
      eventLog_(options.eventLog.empty() ? events_.File("events") : options.eventLog) {
    std::vector<std::string> arguments{"-u",
                                       SourcePath("tools/peers/ftp_peer.py"),
                                       "--root",
                                       root,
                                       "--user",
                                       user_,
                                       "--password",
                                       password_,
                                       "--passwordless-user",
                                       PasswordlessUser()};
    // With restSupported false, --no-rest is passed and restReply is ignored.
    if (!options.restSupported) {
        arguments.push_back("--no-rest");
    } else if (!options.restReply.empty()) {
        arguments.push_back("--rest-reply");
        arguments.push_back(options.restReply);
    }
    arguments.insert(arguments.end(), {"--event-log", eventLog_});
    if (options.gate) {
        arguments.insert(arguments.end(), {"--gate", std::to_string(*options.gate)});
    }
    if (!options.masqueradeAddress.empty()) {
        arguments.insert(arguments.end(), {"--masquerade-address", options.masqueradeAddress});
    }
    if (!options.epsvSupported) {
        arguments.push_back("--no-epsv");
    }
    if (options.bannerBytes > 0) {
        arguments.insert(arguments.end(), {"--banner-bytes", std::to_string(options.bannerBytes)});
    }
    if (!options.endlessReply.empty()) {
        arguments.insert(arguments.end(), {"--endless-reply", options.endlessReply});
    }
    process_ = std::make_unique<PeerProcess>("/usr/bin/python3", arguments);
    // The port is read with a 10000 ms limit.
    port_ = process_->ReadPort(10000);
}

FtpServer::~FtpServer() = default;

bool FtpServer::WaitForHeld(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole log is reread on each 5 ms poll, and the deadline is checked only after a miss, so
    // a held line already present returns true even with timeoutMs 0.
    while (ReadFile(eventLog_).find("held\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
    }
    return true;
}

std::string FtpServer::Url(const std::string& path, const std::string& userInfo) const {
    return "ftp://" + userInfo + "127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
