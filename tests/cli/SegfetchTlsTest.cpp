// segfetch over https against a real nginx with certificates made at test
// time: a chain and host name that check out are downloaded byte for byte,
// every other certificate is refused with its own code and OpenSSL's reason
// in the log, --insecure passes (saying so), a redirect from https to http is
// refused unless allowed, and a stop or the time-out ends a handshake that a
// server leaves hanging. The system store is read from a hashed directory or
// a bundle file, as OpenSSL finds them.

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "TlsServers.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TimeBound.h"

namespace clitest {
namespace {

using testsupport::Nginx;

// Each run in the certificate, store and redirect suites is given this 30 000 ms limit through
// RunSegfetch.
constexpr int kRunTimeoutMs = 30000;

// gtest builds a new fixture for each test, so dest_ is fresh per case. The servers are static and
// are set up once for each suite derived from this fixture.
class TlsTest : public ::testing::Test {
  protected:
    // Called before the first test of each derived suite, so the certificate, store and redirect
    // suites each build their own set of servers.
    static void SetUpTestSuite() { servers_ = new TlsServers(); }
    // Frees the servers after the suite's last test and resets the pointer, so the next suite's
    // set-up starts from null.
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }

    // Fixed options come first, then the case's options, with the URL last. Options {"--ca-file",
    // "/tmp/ca.pem"} give -q -v -d <dest> --retries 0 --ca-file /tmp/ca.pem <url>.
    RunResult Run(const std::vector<std::string>& options, const std::string& url) {
        std::vector<std::string> arguments{"-q", "-v", "-d", dest_.Path(), "--retries", "0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(url);
        return RunSegfetch(arguments, kRunTimeoutMs);
    }

    // The downloaded file is the served one, byte for byte.
    void ExpectDownloaded(const RunResult& run) {
        // An assertion, so the content checks below are skipped when the run failed; the message
        // carries Describe's text for the code and standard error.
        ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
        // Standard output must be exactly the saved file's path and a newline, such as
        // <dest>/setup.bin followed by a newline.
        EXPECT_EQ(run.out, dest_.File(TlsServers::kName) + "\n");
        // Compared with == inside EXPECT_TRUE so that a failure prints this one line rather than
        // both 1.5 MiB strings.
        EXPECT_TRUE(testsupport::ReadFile(dest_.File(TlsServers::kName)) == servers_->Content())
            << "the downloaded bytes differ from the served ones";
    }

    static TlsServers* servers_;
    // The download target of the current test; both Run and the file checks use it.
    testsupport::TempDir dest_;
};

TlsServers* TlsTest::servers_ = nullptr;

// "CA" in a case's options stands for the test authority's certificate.
struct CertificateCase {
    // Becomes the test name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it must be a
    // unique identifier.
    const char* name;
    // Picks which of the three TLS servers answers, and so which certificate is shown.
    Server server;
    std::string host;  // in the URL
    // Placed before the URL; every entry equal to "CA" is swapped for the authority's file path.
    std::vector<std::string> options;
    // True expects exit 0 and the file byte for byte; false expects exit code 5 and no full copy
    // of the file.
    bool passes;
    const char* expected;  // on standard error (the code, or the warning)
    // An empty string matches any output, because find("") returns 0; the passing cases rely on
    // that for checks they do not need.
    const char* reason;    // in the log when refused
};

class CertificateTest : public TlsTest, public ::testing::WithParamInterface<CertificateCase> {};

// The URL is built from the case's host, so the same server is reached by address or by name, and
// that choice decides which entry of the certificate must match.
TEST_P(CertificateTest, IsCheckedAsTheOptionsSay) {
    const CertificateCase& c = GetParam();
    std::vector<std::string> options;
    for (const std::string& option : c.options) {
        // Substituted per test because the authority's path is known only once the servers exist.
        options.push_back(option == "CA" ? servers_->CaFile() : option);
    }
    const Nginx& server = servers_->Tls(c.server);
    const std::string url =
        "https://" + c.host + ":" + std::to_string(server.Port()) + "/" + TlsServers::kName;
    const RunResult run = Run(options, url);
    if (c.passes) {
        ExpectDownloaded(run);
    } else {
        // Every refused case here, whatever the certificate's fault or an unreadable --ca-file,
        // must end with exit code 5.
        EXPECT_EQ(run.exitCode, 5) << Describe(run.exitCode, run.err);
        // Requires only that the destination does not hold the served bytes in full.
        EXPECT_FALSE(testsupport::ReadFile(dest_.File(TlsServers::kName)) == servers_->Content());
    }
    // Both checks run in every case; for passing cases with empty strings they hold trivially.
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
}

// The code a refused chain or name shows on standard error; an unreadable --ca-file shows -10655
// instead, and a refused downgrade -10652.
const char kRefused[] = "(error -10650)";
// The two insecure cases require this text, so a run that skips the checks must say so.
const char kWarning[] = "WARNING: --insecure";

// The reasons are OpenSSL's verification texts. The same "unable to get local issuer certificate"
// comes both when no store knows the test authority and when the server's issuer is unknown.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateTest,
    ::testing::Values(CertificateCase{"ChainAndAddressCheckOut",
                                      Server::Trusted,
                                      "127.0.0.1",
                                      {"--ca-file", "CA", "-n", "4"},
                                      true,
                                      "",
                                      ""},
                      CertificateCase{"ChainAndNameCheckOut",
                                      Server::Trusted,
                                      "localhost",
                                      {"--ca-file", "CA"},
                                      true,
                                      "",
                                      ""},
                      CertificateCase{"SystemStoreDoesNotKnowTheAuthority",
                                      Server::Trusted,
                                      "127.0.0.1",
                                      {},
                                      false,
                                      kRefused,
                                      "unable to get local issuer certificate"},
                      CertificateCase{"CertificateForAnotherAddress",
                                      Server::WrongHost,
                                      "127.0.0.1",
                                      {"--ca-file", "CA"},
                                      false,
                                      kRefused,
                                      "IP address mismatch"},
                      CertificateCase{"CertificateForAnotherName",
                                      Server::WrongHost,
                                      "localhost",
                                      {"--ca-file", "CA"},
                                      false,
                                      kRefused,
                                      "hostname mismatch"},
                      CertificateCase{"UnknownIssuer",
                                      Server::UnknownIssuer,
                                      "127.0.0.1",
                                      {"--ca-file", "CA"},
                                      false,
                                      kRefused,
                                      "unable to get local issuer certificate"},
                      CertificateCase{"UnreadableCaFile",
                                      Server::Trusted,
                                      "127.0.0.1",
                                      {"--ca-file", "/nonexistent/ca.pem"},
                                      false,
                                      "(error -10655)",
                                      "/nonexistent/ca.pem"},
                      CertificateCase{"InsecureTakesAnUnknownIssuer",
                                      Server::UnknownIssuer,
                                      "127.0.0.1",
                                      {"--insecure", "-n", "3"},
                                      true,
                                      kWarning,
                                      ""},
                      CertificateCase{"InsecureTakesAnotherName",
                                      Server::WrongHost,
                                      "localhost",
                                      {"--insecure"},
                                      true,
                                      kWarning,
                                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's store comes from where OpenSSL looks (SSL_CERT_DIR and
// SSL_CERT_FILE here): a hashed directory is asked one certificate at a
// time, a bundle file is read whole; an authority in neither is refused.
struct StoreCase {
    const char* name;
    bool hashedDirectory;  // SSL_CERT_DIR holds the authority under its hash (else nothing)
    bool bundle;           // SSL_CERT_FILE is the authority's file (else an empty file)
    // Only the Neither case, where neither source holds the authority, expects a refusal.
    bool passes;
};

class SystemStoreTest : public TlsTest, public ::testing::WithParamInterface<StoreCase> {};

// Each case builds its own store in a temporary directory and points OpenSSL's default locations
// at it through the environment.
TEST_P(SystemStoreTest, ComesFromTheDirectoryOrTheBundle) {
    const StoreCase& c = GetParam();
    testsupport::TempDir store;
    const std::string directory = store.File("certs");
    // Created in every case, so SSL_CERT_DIR always names a real directory, empty unless the case
    // fills it.
    Poco::File(directory).createDirectory();
    if (c.hashedDirectory) {
        testsupport::WriteFile(directory + "/authority.pem",
                               testsupport::ReadFile(servers_->CaFile()));
        // openssl rehash adds the hash-named link that OpenSSL looks up in a hashed directory; the
        // file under its own name alone would not be found.
        testsupport::RunToEnd("/usr/bin/openssl", {"rehash", directory});
    }
    const std::string empty = store.File("empty.pem");
    // An empty bundle rather than an unset variable, so that OpenSSL does not fall back to its
    // built-in default file.
    testsupport::WriteFile(empty, "");
    const Poco::Process::Env environment{{"SSL_CERT_DIR", directory},
                                         {"SSL_CERT_FILE", c.bundle ? servers_->CaFile() : empty}};
    const std::string url =
        servers_->Tls(Server::Trusted).Url(std::string("/") + TlsServers::kName);
    // The same fixed arguments as Run, built here because Run cannot pass an environment.
    std::vector<std::string> arguments{"-q", "-v", "-d", dest_.Path(), "--retries", "0", url};
    const RunResult run = RunSegfetch(arguments, kRunTimeoutMs, environment);
    if (c.passes) {
        ExpectDownloaded(run);
    } else {
        EXPECT_EQ(run.exitCode, 5) << Describe(run.exitCode, run.err);
        // Only the code is checked, since the log reason is the same whichever source is missing.
        EXPECT_NE(run.err.find(kRefused), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SystemStoreTest,
                         ::testing::Values(StoreCase{"HashedDirectory", true, false, true},
                                           StoreCase{"BundleFile", false, true, true},
                                           StoreCase{"Neither", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* name;
    bool fromTls;  // asked over https (else over http)
    // /to-http answers with a 302 to the file on the plain server.
    const char* path;
    std::vector<std::string> options;
    bool passes;
};

class RedirectTest : public TlsTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, LeavesHttpsOnlyWhenAllowed) {
    const RedirectCase& c = GetParam();
    std::vector<std::string> options = c.options;
    // The authority is appended to every case, so the https leg verifies and only the downgrade
    // decides the outcome.
    options.push_back("--ca-file");
    options.push_back(servers_->CaFile());
    const std::string url =
        c.fromTls ? servers_->Tls(Server::Trusted).Url(c.path) : servers_->Plain().Url(c.path);
    const RunResult run = Run(options, url);
    if (c.passes) {
        ExpectDownloaded(run);
    } else {
        EXPECT_EQ(run.exitCode, 5) << Describe(run.exitCode, run.err);
        // The code for a refused move from https to http.
        EXPECT_NE(run.err.find("(error -10652)"), std::string::npos) << run.err;
        // Stricter than the certificate cases: no file may be created at all.
        EXPECT_FALSE(Poco::File(dest_.File(TlsServers::kName)).exists());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectTest,
    ::testing::Values(
        RedirectCase{"HttpsToHttpRefused", true, "/to-http", {}, false},
        RedirectCase{"HttpsToHttpAllowed", true, "/to-http", {"--allow-https-downgrade"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and the client's hello, then says
// nothing: the client waits inside the TLS handshake.
class MuteTlsServer {
  public:
    MuteTlsServer() : listener_(Poco::Net::SocketAddress("127.0.0.1", 0)) {}

    std::string Url() const {
        return "https://127.0.0.1:" + std::to_string(listener_.address().port()) + "/f.bin";
    }

    // True once a client connected and its first TLS bytes arrived.
    bool WaitForHello(int timeoutMs) {
        // Timespan counts microseconds, so 10 000 ms becomes 10 000 000. The cast to long keeps
        // timeoutMs * 1000 from overflowing an int above about 2 147 483 ms.
        const Poco::Timespan wait(static_cast<long>(timeoutMs) * 1000);
        // First waits until a connection is pending on the listener.
        if (!listener_.poll(wait, Poco::Net::Socket::SELECT_READ)) {
            return false;
        }
        // Kept in a member so the connection stays open after this returns; closing it would end
        // the client's handshake instead of leaving it hanging.
        accepted_ = listener_.acceptConnection();
        // Reuses the same wait for the first bytes, so the whole call can take up to twice
        // timeoutMs. Nothing is read or sent, so any unread bytes are the client's hello.
        return accepted_.poll(wait, Poco::Net::Socket::SELECT_READ) && accepted_.available() > 0;
    }

  private:
    Poco::Net::ServerSocket listener_;
    Poco::Net::StreamSocket accepted_;
};

TEST(TlsHandshakeTest, AStopSignalEndsAHangingHandshakeWithinASecond) {
    MuteTlsServer server;
    testsupport::TempDir dest;
    // A 120-second timeout, so within this test only the signal can end the run.
    SegfetchRunner run({"-q", "-d", dest.Path(), "--timeout", "120", server.Url()});
    // The signal is sent only after the hello arrived, so it lands inside the handshake.
    ASSERT_TRUE(server.WaitForHello(10000)) << run.Err();
    // Started just before the signal, so elapsed() measures only how long the stop takes.
    const Poco::Timestamp signalled;
    run.Signal(SIGINT);
    // Gives an empty optional if segfetch has not exited within 5000 ms.
    const auto status = run.WaitForExit(5000);
    ASSERT_TRUE(status.has_value()) << "segfetch did not stop";
    // elapsed() counts microseconds, so 1000000 is the one second of the test's name, passed
    // through TimeBound.
    EXPECT_LT(signalled.elapsed(), testsupport::TimeBound(1000000));
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(*status, 130) << Describe(*status, run.Err());
}

TEST(TlsHandshakeTest, TheTimeOutEndsAHangingHandshake) {
    MuteTlsServer server;
    testsupport::TempDir dest;
    // Started before launch, so the bound covers start-up, the handshake wait and the 1-second
    // timeout.
    const Poco::Timestamp started;
    SegfetchRunner run({"-q", "-d", dest.Path(), "--timeout", "1", "--retries", "0", server.Url()});
    ASSERT_TRUE(server.WaitForHello(10000)) << run.Err();
    const auto status = run.WaitForExit(10000);
    ASSERT_TRUE(status.has_value()) << "segfetch did not end";
    // Exit code 4 is the one expected for a timed-out handshake.
    EXPECT_EQ(*status, 4) << Describe(*status, run.Err());
    EXPECT_LT(started.elapsed(), testsupport::TimeBound(5000000));
}

}  // namespace
}  // namespace clitest
