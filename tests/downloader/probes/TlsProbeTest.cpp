// The probe over TLS, in process: the size of a file on an nginx with a
// certificate made at test time, a certificate refused whatever Poco's
// global certificate handlers would say, and a stop that ends a handshake
// a server leaves hanging.

#include <Poco/Delegate.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "common/ResultCodes.h"
#include "downloader/probes/CHttpServerFile.h"
#include "downloader/types/CConfig.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TimeBound.h"

namespace {

using downloader::CConfig;
using downloader::CHttpServerFile;

// The served file's length in bytes; GetFileSize must report exactly this value.
constexpr int64_t kFileSize = 12345;

class TlsProbeTest : public ::testing::Test {
  protected:
    // Each test serves a fresh f.bin of kFileSize 'z' bytes. The default time-out of 5000 ms keeps
    // a failed handshake from holding the test long.
    TlsProbeTest() {
        testsupport::WriteFile(root_.File("f.bin"), std::string(kFileSize, 'z'));
        config_->SetTimeout(5000);
    }

    // The caller must keep the returned server alive for as long as the probe talks to it; the
    // tests hold it in a const local.
    std::unique_ptr<testsupport::Nginx> Serve(const testsupport::TestCertificates::Pair& pair) {
        testsupport::Nginx::Options options;
        options.tlsCertificate = pair.certificate;
        options.tlsKey = pair.key;
        return std::make_unique<testsupport::Nginx>(root_.Path(), options);
    }

    testsupport::TempDir root_;
    testsupport::TestCertificates certificates_;
    Poco::SharedPtr<CConfig> config_ = new CConfig;
};

TEST_F(TlsProbeTest, LearnsTheSizeFromATrustedServer) {
    const auto server = Serve(certificates_.Issue("trusted", {"IP:127.0.0.1"}));
    config_->SetCaFile(certificates_.CaFile());
    CHttpServerFile probe(server->Url("/f.bin"), downloader::RequestHeaders(), config_);
    EXPECT_EQ(common::kSuccess, probe.Open()) << probe.GetErrorMessage();
    EXPECT_EQ(kFileSize, probe.GetFileSize());
    EXPECT_TRUE(probe.IsRangeSupported());
}

// A handler that would accept every certificate.
class AcceptEverything {
  public:
    // Setting the ignore flag would tell Poco to accept the certificate; calls records whether the
    // probe ever raised either event.
    void OnError(const void* /*sender*/, Poco::Net::VerificationErrorArgs& args) {
        ++calls;
        args.setIgnoreError(true);
    }
    int calls = 0;
};

TEST_F(TlsProbeTest, PocosCertificateHandlersHaveNoSay) {
    // The test expects "unable to get local issuer", so this certificate does not chain to the CA
    // set as trusted below.
    const auto server = Serve(certificates_.Issue("unknown", {"IP:127.0.0.1"}, false));
    config_->SetCaFile(certificates_.CaFile());
    AcceptEverything handler;
    // The handler is added to both of the global SSLManager's error events. It is removed again
    // before the expectations run, because it is a local that must not stay registered for later
    // tests.
    Poco::Net::SSLManager::instance().ClientVerificationError +=
        Poco::delegate(&handler, &AcceptEverything::OnError);
    Poco::Net::SSLManager::instance().ServerVerificationError +=
        Poco::delegate(&handler, &AcceptEverything::OnError);
    CHttpServerFile probe(server->Url("/f.bin"), downloader::RequestHeaders(), config_);
    const int32_t result = probe.Open();
    Poco::Net::SSLManager::instance().ClientVerificationError -=
        Poco::delegate(&handler, &AcceptEverything::OnError);
    Poco::Net::SSLManager::instance().ServerVerificationError -=
        Poco::delegate(&handler, &AcceptEverything::OnError);
    EXPECT_EQ(common::kTlsCertificateRefused, result);
    // Zero calls shows that the refusal came from the probe's own verification and that Poco's
    // handlers were never consulted.
    EXPECT_EQ(0, handler.calls);
    EXPECT_NE(std::string::npos, probe.GetErrorMessage().find("unable to get local issuer"))
        << probe.GetErrorMessage();
}

TEST_F(TlsProbeTest, WakeEndsAHangingHandshakeAtOnce) {
    // Port 0 lets the system pick a free port. The listener accepts the connection but never
    // answers the TLS handshake.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    // With 120 s allowed, only Wake can make Open return within the 5 s wait below.
    config_->SetTimeout(120000);
    CHttpServerFile probe(
        "https://127.0.0.1:" + std::to_string(listener.address().port()) + "/f.bin",
        downloader::RequestHeaders(), config_);
    std::future<int32_t> opened = std::async(std::launch::async, [&probe] { return probe.Open(); });

    // The client's hello has arrived: the probe waits inside the handshake.
    const Poco::Timespan wait(10, 0);
    // The first poll waits for the connection. The second poll and available() confirm that the
    // client's hello bytes are already there.
    ASSERT_TRUE(listener.poll(wait, Poco::Net::Socket::SELECT_READ));
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    ASSERT_TRUE(accepted.poll(wait, Poco::Net::Socket::SELECT_READ));
    ASSERT_GT(accepted.available(), 0);

    const Poco::Timestamp woken;
    probe.Wake();
    ASSERT_EQ(std::future_status::ready, opened.wait_for(std::chrono::seconds(5)));
    // elapsed() counts microseconds, so the argument is one second in those units.
    EXPECT_LT(woken.elapsed(), testsupport::TimeBound(1000000));
    // Any code other than success passes; the test checks only that the wait ended promptly.
    EXPECT_NE(common::kSuccess, opened.get());
}

}  // namespace
