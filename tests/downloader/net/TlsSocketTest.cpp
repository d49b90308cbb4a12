// The TLS connection reads ahead: bytes the server sent beyond what the
// client asked for wait inside OpenSSL, not in the socket. A poll for
// reading must still see them, or an idle kept-alive connection that holds
// what nobody asked for would look clean and be asked again.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "downloader/net/CConnectionWaker.h"
#include "downloader/net/CTlsSocketImpl.h"
#include "support/TestCertificates.h"

namespace downloader {
namespace {

class TlsSocketTest : public ::testing::Test {
  protected:
    TlsSocketTest() : serverContext_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
        const testsupport::TestCertificates::Pair pair =
            certificates_.Issue("server", {"IP:127.0.0.1"});
        if (SSL_CTX_use_certificate_chain_file(serverContext_.get(), pair.certificate.c_str()) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(serverContext_.get(), pair.key.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("the server's certificate cannot be loaded");
        }
    }

    // The server's end of the next connection, its handshake done; sends
    // each of `records` as a record of its own.
    void Serve(const std::vector<std::string>& records) {
        Poco::Net::StreamSocket accepted = listener_.acceptConnection();
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(serverContext_.get()), SSL_free);
        SSL_set_fd(ssl.get(), accepted.impl()->sockfd());
        if (SSL_accept(ssl.get()) != 1) {
            return;
        }
        for (const std::string& record : records) {
            SSL_write(ssl.get(), record.data(), static_cast<int>(record.size()));
        }
        served_ = accepted;  // kept open until the test ends
    }

    // A client connection to the listener, checked against the test's authority.
    Poco::Net::StreamSocket Connect() {
        CTlsSocketImpl::Peer peer;
        peer.host = "127.0.0.1";
        peer.port = listener_.address().port();
        Poco::Net::StreamSocket plain = waker_.NewSocket(false);
        Poco::AutoPtr<CWakeableSocketImpl> impl(static_cast<CWakeableSocketImpl*>(plain.impl()),
                                                true);
        Poco::Net::StreamSocket tls(new CTlsSocketImpl(
            impl, CTlsSocketImpl::ClientContext(certificates_.CaFile(), true), peer));
        tls.connect(listener_.address(), Poco::Timespan(10, 0));
        return tls;
    }

    static std::string Read(Poco::Net::StreamSocket& socket, size_t bytes) {
        std::string text(bytes, '\0');
        size_t got = 0;
        while (got < bytes) {
            const int n = socket.receiveBytes(&text[got], static_cast<int>(bytes - got));
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        return text.substr(0, got);
    }

    testsupport::TestCertificates certificates_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverContext_;
    Poco::Net::ServerSocket listener_{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket served_;
    CConnectionWaker waker_;
};

TEST_F(TlsSocketTest, BytesReadAheadLeaveTheConnectionReadable) {
    // Two records; on loopback both are in the client's socket before the
    // client reads, and its first read takes both in.
    std::thread server([this] { Serve({"answer", "extra"}); });
    Poco::Net::StreamSocket client = Connect();
    server.join();

    EXPECT_EQ(Read(client, 6), "answer");
    EXPECT_TRUE(client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
        << "the record read ahead is not seen by a poll";
    EXPECT_EQ(Read(client, 5), "extra");
    EXPECT_FALSE(client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
        << "nothing more was sent";
}

}  // namespace
}  // namespace downloader
