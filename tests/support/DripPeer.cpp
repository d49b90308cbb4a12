/*
 * Runs a loopback listener on its own thread and serves accepted connections one after another.
 * Serve polls in 20 ms steps so it notices stopping_, and Drip sends the prefix, then one zero
 * byte per pause until a send fails or stopping_ is set. The destructor sets stopping_ and joins
 * the thread.
 */
#include "support/DripPeer.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/socket.h>

#include <chrono>

namespace testsupport {

namespace {

constexpr int kStepMs = 20;

}  // namespace

DripPeer::DripPeer(std::string prefix, int pauseMs)
    : prefix_(std::move(prefix)),
      pauseMs_(pauseMs),
      listener_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    port_ = listener_.address().port();
    thread_ = std::thread([this] { Serve(); });
}

DripPeer::~DripPeer() {
    stopping_ = true;
    thread_.join();
}

void DripPeer::Serve() {
    while (!stopping_) {
        if (!listener_.poll(Poco::Timespan(0, kStepMs * 1000), Poco::Net::Socket::SELECT_READ)) {
            continue;
        }
        Poco::Net::StreamSocket socket = listener_.acceptConnection();
        ++connections_;
        Drip(socket);
    }
}

void DripPeer::Drip(Poco::Net::StreamSocket& socket) {
    try {
        socket.sendBytes(prefix_.data(), static_cast<int>(prefix_.size()), MSG_NOSIGNAL);
        for (;;) {
            // The pause is slept in whole 20 ms steps and rounds up: a pause of 50 ms sleeps 60
            // ms.
            for (int waited = 0; waited < pauseMs_; waited += kStepMs) {
                if (stopping_) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
            }
            const char filler = 0;
            socket.sendBytes(&filler, 1, MSG_NOSIGNAL);
        }
    } catch (const Poco::Exception&) {
        // The client went.
    }
}

}  // namespace testsupport
