// What segfetch says to a server: every request, the probe's and each
// connection's, carries the same User-Agent and Referer, and the connections
// send the cookie the server set when it was asked about the file. The URL's
// scheme may be written in any case.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using Rule = testsupport::HttpPeer::Rule;

constexpr int kRunTimeoutMs = 30000;
constexpr size_t kSize = 40000;
constexpr int kConnections = 4;

struct RequestsCase {
    const char* name;
    std::vector<std::string> options;
    std::string scheme;  // replaces "http" in the peer's URL
    std::string userAgent;
    std::string referer;  // "" : none sent
    // Further headers every request carries.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class SegfetchRequestsTest : public ::testing::TestWithParam<RequestsCase> {};

TEST_P(SegfetchRequestsTest, EveryRequestCarriesTheSameHeadersAndTheServersCookie) {
    testsupport::HttpPeer peer;
    std::string body(kSize, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    // The probe's answer sets the cookie; the connections' answers do not.
    peer.Add("/files/setup.bin",
             Rule::File(body).Header("Set-Cookie", "sid=abc; Path=/files").Times(1));
    peer.Add("/files/setup.bin", Rule::File(body));
    testsupport::TempDir dest;

    std::string url = peer.Url("/files/setup.bin");
    url.replace(0, 4, GetParam().scheme);
    std::vector<std::string> args = {"-q", "-n", std::to_string(kConnections), "-d", dest.Path()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(url);
    const RunResult run = RunSegfetch(args, kRunTimeoutMs);
    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("setup.bin")), body);

    const std::vector<testsupport::HttpPeer::Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kConnections + 1));
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-1");
    EXPECT_FALSE(requests[0].HasHeader("Cookie"));
    std::set<std::string> ranges;
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.Header("User-Agent"), GetParam().userAgent) << i;
        EXPECT_EQ(request.HasHeader("Referer"), !GetParam().referer.empty()) << i;
        EXPECT_EQ(request.Header("Referer"), GetParam().referer) << i;
        EXPECT_FALSE(request.HasHeader("Referrer")) << i;
        for (const auto& [name, value] : GetParam().headers) {
            EXPECT_EQ(request.Header(name), value) << i << " " << name;
        }
        if (i > 0) {
            EXPECT_EQ(request.Header("Cookie"), "sid=abc") << i;
            ranges.insert(request.Header("Range"));
        }
    }
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-9999", "bytes=10000-19999",
                                             "bytes=20000-29999", "bytes=30000-39999"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegfetchRequestsTest,
    ::testing::ValuesIn(std::vector<RequestsCase>{
        {"Defaults", {}, "http", std::string("segfetch/") + WEBINSTALLER_VERSION, ""},
        {"GivenAgentAndReferer",
         {"--user-agent", "Agent/2 (test)", "--referer", "http://portal.example/page?x=1"},
         "http",
         "Agent/2 (test)",
         "http://portal.example/page?x=1"},
        {"CapitalScheme", {}, "HTTP", std::string("segfetch/") + WEBINSTALLER_VERSION, ""},
        // A later --header of the same name (in any case) replaces an
        // earlier one, and may replace the User-Agent.
        {"GivenHeaders",
         {"--header", "X-Token: first", "--header", "Accept-Language: de, en;q=0.5", "--header",
          "x-token: second", "--header", "User-Agent: Custom/1", "--referer", "http://r/"},
         "http",
         "Custom/1",
         "http://r/",
         {{"X-Token", "second"}, {"Accept-Language", "de, en;q=0.5"}}},
    }),
    [](const ::testing::TestParamInfo<RequestsCase>& info) { return info.param.name; });

// A login in an http:// URL goes, percent-decoded, as Basic credentials on
// the probe's and every connection's request, and never shows in the traces.
TEST(SegfetchLoginTest, UrlLoginIsSentDecodedAsBasicCredentials) {
    testsupport::HttpPeer peer;
    const std::string body(30000, 'b');
    peer.Add("/f.bin", Rule::File(body));
    testsupport::TempDir dest;
    std::string url = peer.Url("/f.bin");
    url.insert(std::string("http://").size(), "bob:p%40ss%3Aw%2Frd%25@");

    const RunResult run = RunSegfetch({"-vv", "-n", "3", "-d", dest.Path(), url}, kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("f.bin")), body);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // base64("bob:p@ss:w/rd%")
    const std::string credentials = "Ym9iOnBAc3M6dy9yZCU=";
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("Authorization"), "Basic " + credentials);
    }
    for (const std::string& secret : {std::string("p@ss"), std::string("p%40ss"), credentials}) {
        EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << " in " << run.err;
    }
}

// The connections' handshakes overlap the probe's round trip: the probe's
// answer comes only once the peer has accepted a connection for each of
// them, and each one's first request goes on a connection of its own.
TEST(SegfetchConnectionsTest, TheConnectionsAreOpenedWhileTheProbeWaitsForItsAnswer) {
    testsupport::HttpPeer peer;
    const std::string body(kSize, 'c');
    // This question's own connection is counted, and so is each Add's.
    const int before = peer.Connections(0, 0);
    Rule probe = Rule::File(body).Times(1);
    probe.headAfterConnections = before + 2 + 1 + kConnections;
    peer.Add("/f.bin", probe);
    peer.Add("/f.bin", Rule::File(body));
    testsupport::TempDir dest;

    const RunResult run = RunSegfetch(
        {"-q", "-n", std::to_string(kConnections), "-d", dest.Path(), peer.Url("/f.bin")},
        kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("f.bin")), body);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kConnections + 1))
        << "the probe was asked again: its answer waited for connections that never came";
    std::set<int> connections;
    for (const auto& request : requests) {
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), requests.size());
}

// A header value that would end its line is a usage error: nothing is asked.
TEST(SegfetchHeaderTest, ALineBreakInAValueIsAUsageError) {
    testsupport::HttpPeer peer;
    peer.Add("/f", Rule::File("abc"));
    testsupport::TempDir dest;

    const RunResult run = RunSegfetch(
        {"-q", "-d", dest.Path(), "--header", "X-A: 1\r\nX-Injected: 2", peer.Url("/f")},
        kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 2) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("--header X-A: the value must not contain control characters"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(peer.Requests().empty());
}

}  // namespace
}  // namespace clitest
