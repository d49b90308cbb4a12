// segfetch through a real squid as forward proxy: plain http as absolute
// URLs, https through a CONNECT tunnel (still verified against the server's
// name), the proxy taken from --proxy or from the environment as other
// command-line clients take it, and no_proxy / --noproxy sending a request
// past it. Whether a request went through squid is read from its access
// log; that one did not is shown by a later request that did and is logged
// while the first is not.

#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "TlsServers.h"
#include "support/Squid.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

constexpr int kRunTimeoutMs = 30000;
constexpr int kLogTimeoutMs = 10000;

class ProxyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        servers_ = new TlsServers();
        squid_ = new testsupport::Squid();
    }
    static void TearDownTestSuite() {
        delete squid_;
        squid_ = nullptr;
        delete servers_;
        servers_ = nullptr;
    }

    // Runs segfetch for url with the options and environment; "PROXY" in
    // either stands for squid's URL.
    RunResult Run(std::vector<std::string> options, Poco::Process::Env environment,
                  const std::string& url) {
        for (std::string& option : options) {
            option = option == "PROXY" ? squid_->Url() : option;
        }
        for (auto& entry : environment) {
            entry.second = entry.second == "PROXY" ? squid_->Url() : entry.second;
        }
        std::vector<std::string> arguments{
            "-q",          "-d",        dest_.Path(),      "-o", TlsServers::kName,
            "--overwrite", "--ca-file", servers_->CaFile()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(url);
        return RunSegfetch(arguments, kRunTimeoutMs, environment);
    }

    void ExpectDownloaded(const RunResult& run) {
        ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
        EXPECT_TRUE(testsupport::ReadFile(dest_.File(TlsServers::kName)) == servers_->Content())
            << "the downloaded bytes differ from the served ones";
    }

    // Squid's log line of a request for url: "GET <url>", or "CONNECT
    // host:port" for https.
    static std::pair<std::string, std::string> LogLineOf(const std::string& url) {
        const std::string https = "https://";
        if (url.compare(0, https.size(), https) != 0) {
            return {"GET", url};
        }
        const std::string rest = url.substr(https.size());
        return {"CONNECT", rest.substr(0, rest.find('/'))};
    }

    // Makes a request through squid and waits for its log line: any
    // request that went through squid before it has been logged by then.
    void PassAMarkerThroughSquid() {
        const std::string marker = servers_->Plain().Url("/") + TlsServers::kName + "?marker";
        const int before = squid_->Count("GET", marker);
        const RunResult run = Run({"--proxy", "PROXY"}, {}, marker);
        ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
        ASSERT_TRUE(squid_->WaitForCount("GET", marker, before + 1, kLogTimeoutMs));
    }

    static TlsServers* servers_;
    static testsupport::Squid* squid_;
    testsupport::TempDir dest_;
};

TlsServers* ProxyTest::servers_ = nullptr;
testsupport::Squid* ProxyTest::squid_ = nullptr;

struct ProxyCase {
    const char* name;
    bool https;
    std::vector<std::string> options;
    Poco::Process::Env environment;
    bool throughProxy;
};

class ProxyChoiceTest : public ProxyTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyChoiceTest, DownloadsThroughTheProxyOrPastIt) {
    const ProxyCase& c = GetParam();
    // Each case asks for its own URL, so that its log lines are its own
    // (CONNECT lines name only the host and port).
    const std::string url =
        (c.https ? servers_->Tls(Server::Trusted).Url("/") : servers_->Plain().Url("/")) +
        TlsServers::kName + "?case=" + c.name;
    const auto line = LogLineOf(url);
    const int before = squid_->Count(line.first, line.second);

    ExpectDownloaded(Run(c.options, c.environment, url));

    if (c.throughProxy) {
        EXPECT_TRUE(squid_->WaitForCount(line.first, line.second, before + 1, kLogTimeoutMs))
            << "squid did not log " << line.first << " " << line.second;
    } else {
        PassAMarkerThroughSquid();
        EXPECT_EQ(squid_->Count(line.first, line.second), before)
            << "the request went through squid";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyChoiceTest,
    ::testing::Values(
        ProxyCase{"HttpByOption", false, {"--proxy", "PROXY", "-n", "4"}, {}, true},
        ProxyCase{"HttpsByOption", true, {"--proxy", "PROXY", "-n", "4"}, {}, true},
        ProxyCase{"HttpByEnvironment", false, {}, {{"http_proxy", "PROXY"}}, true},
        ProxyCase{"HttpsByEnvironment", true, {}, {{"https_proxy", "PROXY"}}, true},
        ProxyCase{"HttpsByCapitalEnvironment", true, {}, {{"HTTPS_PROXY", "PROXY"}}, true},
        ProxyCase{"AllProxyForHttps", true, {}, {{"all_proxy", "PROXY"}}, true},
        // Another scheme's proxy is not this one's.
        ProxyCase{"HttpsProxyNotForHttp", false, {}, {{"https_proxy", "PROXY"}}, false},
        // A CGI program gets HTTP_PROXY from a request's "Proxy:" header.
        ProxyCase{"CapitalHttpProxyIgnored", false, {}, {{"HTTP_PROXY", "PROXY"}}, false},
        ProxyCase{"NoProxyAddress",
                  false,
                  {},
                  {{"http_proxy", "PROXY"}, {"no_proxy", "example.org,127.0.0.1"}},
                  false},
        ProxyCase{"NoProxyCapitalBlockForHttps",
                  true,
                  {},
                  {{"https_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.0/8"}},
                  false},
        ProxyCase{"NoProxyStar", true, {"--proxy", "PROXY"}, {{"no_proxy", "*"}}, false},
        ProxyCase{"NoProxyOtherHostOnly",
                  true,
                  {},
                  {{"https_proxy", "PROXY"}, {"no_proxy", "example.org, 127.0.0.2"}},
                  true},
        ProxyCase{"NoproxyOptionOverEnvironment",
                  false,
                  {"--noproxy", ""},
                  {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.1"}},
                  true},
        ProxyCase{"EmptyProxyOptionOverEnvironment",
                  true,
                  {"--proxy", ""},
                  {{"https_proxy", "PROXY"}},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, TheProxyPasswordIsNeverPrinted) {
    const std::string password = "s3cret@pw:x/";
    const std::string encodedPassword = "s3cret%40pw%3Ax%2F";
    std::ostringstream basic;
    Poco::Base64Encoder encoder(basic);
    encoder << "user:" << password;
    encoder.close();
    const std::string proxy =
        "http://user:" + encodedPassword + "@127.0.0.1:" + std::to_string(squid_->Port());
    for (const bool https : {false, true}) {
        const std::string url =
            (https ? servers_->Tls(Server::Trusted).Url("/") : servers_->Plain().Url("/")) +
            TlsServers::kName;
        const RunResult run = Run({"-vv", "--proxy", proxy}, {}, url);
        ExpectDownloaded(run);
        for (const std::string& secret : {std::string("s3cret"), basic.str()}) {
            EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        }
    }
}

TEST_F(ProxyTest, ARefusedTunnelFailsWithItsCodeAndTheProxysAnswer) {
    const RunResult run =
        Run({"-v", "--proxy", "PROXY"}, {},
            "https://127.0.0.1:" + std::to_string(testsupport::Squid::kRefusedTunnelPort) + "/f");
    EXPECT_EQ(run.exitCode, 4) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("(error -10653)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("403"), std::string::npos) << run.err;
}

TEST_F(ProxyTest, AnUnreadableProxyOptionIsRefusedWithoutEchoingIt) {
    const RunResult run = Run({"--proxy", "socks5://user:s3cret@127.0.0.1:1"}, {},
                              servers_->Plain().Url("/") + TlsServers::kName);
    EXPECT_EQ(run.exitCode, 2) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("--proxy: only http:// proxies"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
}

TEST_F(ProxyTest, AnUnreadableProxyInTheEnvironmentFailsWithItsCode) {
    const RunResult run = Run({}, {{"http_proxy", "socks5://127.0.0.1:1"}},
                              servers_->Plain().Url("/") + TlsServers::kName);
    EXPECT_EQ(run.exitCode, 1) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("(error -10654)"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace clitest
