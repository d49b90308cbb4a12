#include <gtest/gtest.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloader/net/CConnectionShelf.h"
#include "downloader/net/CConnectionWaker.h"

namespace downloader {
namespace {

using Poco::Net::ServerSocket;
using Poco::Net::SocketAddress;
using Poco::Net::StreamSocket;

// A loopback listener whose accepted connections the test reads and closes.
class Listener {
  public:
    Listener() : socket_(SocketAddress("127.0.0.1", 0)) {}
    explicit Listener(Poco::UInt16 port) : socket_(SocketAddress("127.0.0.1", port), true) {}

    SocketAddress Address() const { return socket_.address(); }
    // Accepts the connections the kernel has completed, waiting up to 5 s
    // for the first `wanted` of them; then the ones already queued.
    std::vector<StreamSocket> Accept(size_t wanted) {
        std::vector<StreamSocket> accepted;
        while (accepted.size() < wanted &&
               socket_.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) {
            accepted.push_back(socket_.acceptConnection());
        }
        while (Queued()) {
            accepted.push_back(socket_.acceptConnection());
        }
        return accepted;
    }
    // A connection waits to be accepted now. A connect on loopback is
    // queued by the time it returns, so "none" is an answer, not a race.
    bool Queued() { return socket_.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); }
    void Close() { socket_.close(); }

  private:
    ServerSocket socket_;
};

// What the far end of a connection reads.
std::string Received(StreamSocket& socket, size_t bytes) {
    std::string text(bytes, '\0');
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    int got = 0;
    while (got < static_cast<int>(bytes)) {
        const int n =
            socket.receiveBytes(&text[static_cast<size_t>(got)], static_cast<int>(bytes) - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    text.resize(static_cast<size_t>(got));
    return text;
}

class ConnectionShelfTest : public ::testing::Test {
  protected:
    void TearDown() override { CConnectionShelf::Instance().Clear(); }

    CConnectionShelf& shelf_ = CConnectionShelf::Instance();
};

TEST_F(ConnectionShelfTest, AConnectTakesAConnectionOpenedAheadForItsAddress) {
    Listener server;
    shelf_.Open(server.Address(), 2);
    std::vector<StreamSocket> ahead = server.Accept(2);
    ASSERT_EQ(ahead.size(), 2u);
    EXPECT_EQ(shelf_.Held(), 2u);

    CConnectionWaker waker;
    StreamSocket socket = waker.NewSocket();
    socket.connect(server.Address());
    EXPECT_FALSE(server.Queued()) << "the socket made a connection of its own";
    EXPECT_EQ(shelf_.Held(), 1u);
    socket.sendBytes("GET", 3);
    std::string seen;
    for (StreamSocket& connection : ahead) {
        if (connection.poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) {
            seen += Received(connection, 3);
            break;
        }
    }
    EXPECT_EQ(seen, "GET");
}

TEST_F(ConnectionShelfTest, OtherAddressesAndClosedConnectionsAreNotTaken) {
    Listener server;
    Listener other;
    shelf_.Open(other.Address(), 1);
    shelf_.Open(server.Address(), 1);
    const std::vector<StreamSocket> atOther = other.Accept(1);
    ASSERT_EQ(atOther.size(), 1u);
    std::vector<StreamSocket> ahead = server.Accept(1);
    ASSERT_EQ(ahead.size(), 1u);
    // The server drops the silent connection: a request sent on it would fail.
    ahead[0].close();

    CConnectionWaker waker;
    StreamSocket socket = waker.NewSocket();
    socket.connect(server.Address());
    EXPECT_TRUE(server.Queued()) << "a closed connection was taken";
    EXPECT_EQ(shelf_.Held(), 1u) << "the other address's connection stays";
}

TEST_F(ConnectionShelfTest, ARefusedConnectionGivesWayToAConnectOfTheSocketsOwn) {
    Poco::UInt16 port = 0;
    {
        Listener gone;
        port = gone.Address().port();
    }
    const SocketAddress address("127.0.0.1", port);
    shelf_.Open(address, 1);
    Listener server(port);  // listening only after the connection ahead was refused

    CConnectionWaker waker;
    StreamSocket socket = waker.NewSocket();
    ASSERT_NO_THROW(socket.connect(address));
    EXPECT_EQ(server.Accept(1).size(), 1u);
}

TEST_F(ConnectionShelfTest, AGroupOpensItsConnectionsOnceAnAddressAndDropsThemWhenItMovesOn) {
    Listener first;
    Listener second;
    CConnectionWaker probe;
    probe.PrepareConnections(3);
    StreamSocket a = probe.NewSocket();
    a.connect(first.Address());
    StreamSocket again = probe.NewSocket();
    again.connect(first.Address());
    std::vector<StreamSocket> atFirst = first.Accept(4);
    // The probe's own connection and three ahead; its second connect took one.
    EXPECT_EQ(atFirst.size(), 4u);
    EXPECT_EQ(shelf_.Held(), 2u);

    // A redirect to another server: the first one's connections are closed.
    StreamSocket b = probe.NewSocket();
    b.connect(second.Address());
    EXPECT_EQ(second.Accept(4).size(), 4u);
    EXPECT_EQ(shelf_.Held(), 3u);
    // The two nobody took end; the probe's own two stay open.
    int closed = 0;
    std::vector<bool> seen(atFirst.size(), false);
    for (int round = 0; round < 50 && closed < 2; ++round) {
        for (size_t i = 0; i < atFirst.size(); ++i) {
            if (!seen[i] &&
                atFirst[i].poll(Poco::Timespan(100 * 1000), Poco::Net::Socket::SELECT_READ)) {
                seen[i] = Received(atFirst[i], 1).empty();
                closed += seen[i] ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(closed, 2);
    a.sendBytes("x", 1);
    again.sendBytes("y", 1);
    std::string alive;
    for (size_t i = 0; i < atFirst.size(); ++i) {
        if (!seen[i]) {
            alive += Received(atFirst[i], 1);
        }
    }
    std::sort(alive.begin(), alive.end());
    EXPECT_EQ(alive, "xy");
}

TEST_F(ConnectionShelfTest, TheShelfHoldsABoundedNumber) {
    Listener server;
    shelf_.Open(server.Address(), 1000);
    EXPECT_EQ(shelf_.Held(), CConnectionShelf::kMaxHeld);
    shelf_.Open(server.Address(), 1000);
    EXPECT_EQ(shelf_.Held(), CConnectionShelf::kMaxHeld);
    shelf_.Clear();
    EXPECT_EQ(shelf_.Held(), 0u);
}

}  // namespace
}  // namespace downloader
