#pragma once

#include <Poco/Net/ServerSocket.h>

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

// Used by the test thread that owns it; serves on its own thread.
//
// A loopback peer that trickles: each connection it accepts (one at a time)
// gets `prefix` at once, then one byte of `filler` every pauseMs until the
// client goes or the peer is destroyed. With a TLS record header as prefix
// it is a server that drips its handshake.
class DripPeer {
  public:
    DripPeer(std::string prefix, int pauseMs);
    ~DripPeer();
    DripPeer(const DripPeer&) = delete;
    DripPeer& operator=(const DripPeer&) = delete;

    int Port() const { return port_; }
    // Connections accepted so far.
    int Connections() const { return connections_.load(); }

  private:
    void Serve();
    void Drip(Poco::Net::StreamSocket& socket);

    const std::string prefix_;
    const int pauseMs_;
    Poco::Net::ServerSocket listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace testsupport
