// The TLS connection reads ahead: bytes the server sent beyond what the
// client asked for wait inside OpenSSL, not in the socket. A poll for
// reading must still see them, or an idle kept-alive connection that holds
// what nobody asked for would look clean and be asked again.
//
// A connection resumes the session the server gave an earlier one for the
// same host, port and trust, and only then: a resumed connection shows no
// certificate, so a session must never stand in for a check it was not made
// by, nor hide a server whose certificate is no longer trusted.

#include <Poco/Net/SSLException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "downloader/net/CConnectionWaker.h"
#include "downloader/net/CTlsSessionCache.h"
#include "downloader/net/CTlsSocketImpl.h"
#include "support/TestCertificates.h"

namespace downloader {
namespace {

using ServerContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

class TlsSocketTest : public ::testing::Test {
  protected:
    TlsSocketTest()
        : serverContext_(
              MakeServerContext(certificates_.Issue("server", {"IP:127.0.0.1", "DNS:localhost"}))) {
    }

    static ServerContext MakeServerContext(const testsupport::TestCertificates::Pair& pair) {
        ServerContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
        if (SSL_CTX_use_certificate_chain_file(context.get(), pair.certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), pair.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the server's certificate cannot be loaded");
        }
        return context;
    }

    // The server's end of the next connection, its handshake done; sends
    // each of `records` as a record of its own.
    void Serve(const std::vector<std::string>& records) { Serve(serverContext_.get(), records); }
    void Serve(SSL_CTX* context, const std::vector<std::string>& records) {
        Poco::Net::StreamSocket accepted = listener_.acceptConnection();
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
        SSL_set_fd(ssl.get(), accepted.impl()->sockfd());
        if (SSL_accept(ssl.get()) != 1) {
            return;
        }
        servedResumed_ = SSL_session_reused(ssl.get()) == 1;
        for (const std::string& record : records) {
            SSL_write(ssl.get(), record.data(), static_cast<int>(record.size()));
        }
        served_ = accepted;  // kept open until the test ends
    }

    // A client connection to the listener, for `host`, checked against the
    // test's authority unless verify is false.
    Poco::Net::StreamSocket Connect(const std::string& host = "127.0.0.1", bool verify = true) {
        CTlsSocketImpl::Peer peer;
        peer.host = host;
        peer.port = listener_.address().port();
        peer.verify = verify;
        Poco::Net::StreamSocket plain = waker_.NewSocket(false);
        Poco::AutoPtr<CWakeableSocketImpl> impl(static_cast<CWakeableSocketImpl*>(plain.impl()),
                                                true);
        Poco::Net::StreamSocket tls(new CTlsSocketImpl(
            impl, CTlsSocketImpl::ClientContext(certificates_.CaFile(), verify), peer));
        tls.connect(listener_.address(), Poco::Timespan(10, 0));
        return tls;
    }

    // One connection served whole: the client reads "answer" (and with it
    // the server's session tickets) and closes without a closing alert, as
    // a worker does. True when its handshake resumed a session.
    bool ConnectAndRead(const std::string& host, bool verify) {
        std::thread server([this] { Serve({"answer"}); });
        Poco::Net::StreamSocket client = Connect(host, verify);
        server.join();
        EXPECT_EQ(Read(client, 6), "answer");
        const bool resumed = static_cast<CTlsSocketImpl*>(client.impl())->Resumed();
        EXPECT_EQ(resumed, servedResumed_) << "the two ends disagree on the resumption";
        client.close();
        return resumed;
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
    ServerContext serverContext_;
    Poco::Net::ServerSocket listener_{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket served_;
    bool servedResumed_ = false;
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

struct ResumeCase {
    const char* name;
    std::string secondHost;
    bool secondVerify;
    bool resumed;
};

void PrintTo(const ResumeCase& row, std::ostream* out) {
    *out << row.name;
}

class TlsResumeTest : public TlsSocketTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(TlsResumeTest, ASessionIsOfferedOnlyWhereItWasMade) {
    ASSERT_FALSE(ConnectAndRead("127.0.0.1", true)) << "nothing to resume yet";
    EXPECT_EQ(ConnectAndRead(GetParam().secondHost, GetParam().secondVerify), GetParam().resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TlsResumeTest,
    ::testing::Values(ResumeCase{"SameHostPortAndTrust", "127.0.0.1", true, true},
                      ResumeCase{"AnotherNameOfTheSameServer", "localhost", true, false},
                      ResumeCase{"WithoutVerification", "127.0.0.1", false, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

TEST_F(TlsSocketTest, AServerNoLongerTrustedIsRefusedDespiteAKeptSession) {
    ASSERT_FALSE(ConnectAndRead("127.0.0.1", true));
    // The same address now shows a certificate of an authority nobody
    // trusts, and knows nothing of the session: the full handshake's check
    // refuses it, and the session is dropped.
    ServerContext stranger =
        MakeServerContext(certificates_.Issue("stranger", {"IP:127.0.0.1"}, /*trusted=*/false));
    std::thread server([&] { Serve(stranger.get(), {"answer"}); });
    EXPECT_THROW(Connect("127.0.0.1", true), Poco::Net::CertificateValidationException);
    server.join();

    // Back to the trusted server: a full handshake, not the dropped session.
    EXPECT_FALSE(ConnectAndRead("127.0.0.1", true));
}

TEST(TlsSessionCacheTest, KeepsTheLatestSessionOfEachServerUpToItsBound) {
    CTlsSessionCache cache;
    const auto* context = reinterpret_cast<const SSL_CTX*>(&cache);  // only compared
    const auto session = [](unsigned char id) {
        SSL_SESSION* made = SSL_SESSION_new();
        SSL_SESSION_set1_id(made, &id, 1);
        return made;
    };
    const auto idOf = [](SSL_SESSION* found) {
        unsigned int length = 0;
        const unsigned char* id = SSL_SESSION_get_id(found, &length);
        const int value = length == 1 ? id[0] : -1;
        SSL_SESSION_free(found);
        return value;
    };
    for (unsigned char id : {1, 2}) {
        SSL_SESSION* made = session(id);
        cache.Keep(context, "a.example", 443, made);
        SSL_SESSION_free(made);
    }
    EXPECT_EQ(idOf(cache.Find(context, "a.example", 443)), 2) << "the latest replaces the first";
    EXPECT_EQ(cache.Find(context, "a.example", 8443), nullptr);
    EXPECT_EQ(cache.Find(context, "b.example", 443), nullptr);
    EXPECT_EQ(cache.Find(nullptr, "a.example", 443), nullptr) << "another context";

    for (std::size_t n = 0; n < CTlsSessionCache::kMaxSessions; ++n) {
        SSL_SESSION* made = session(3);
        cache.Keep(context, "host" + std::to_string(n), 443, made);
        SSL_SESSION_free(made);
    }
    EXPECT_EQ(cache.Size(), CTlsSessionCache::kMaxSessions);
    EXPECT_EQ(cache.Find(context, "a.example", 443), nullptr) << "the oldest goes first";
    EXPECT_EQ(idOf(cache.Find(context, "host0", 443)), 3);

    cache.Forget(context, "host0", 443);
    EXPECT_EQ(cache.Find(context, "host0", 443), nullptr);
    EXPECT_EQ(cache.Size(), CTlsSessionCache::kMaxSessions - 1);
}

}  // namespace
}  // namespace downloader
