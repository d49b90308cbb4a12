// Credentials stay with their host through the real segfetch: the
// Authorization and Cookie given with --header reach the URL's server, and
// neither the probe nor any connection sends them on after a redirect to
// another host or port, unless --location-trusted is given. The path goes as
// the URL writes it; a 308 is followed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using Rule = testsupport::HttpPeer::Rule;
using testsupport::HttpPeer;

constexpr int kRunTimeoutMs = 30000;
constexpr size_t kSize = 200000;
constexpr int kConnections = 4;

struct CredentialCase {
    const char* name;
    const char* fileAddress;  // where the redirect leads: "127.0.0.2" another host
    bool trusted;             // --location-trusted
    bool fileHostGetsThem;
};

class SegfetchCredentialTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(SegfetchCredentialTest, RecordsWhatEachHostGot) {
    HttpPeer home;
    HttpPeer files(GetParam().fileAddress);
    const std::string body = testsupport::PatternBytes(kSize);
    home.Set("/get/setup.bin", Rule::Redirect(302, files.Url("/store/setup.bin")));
    files.Set("/store/setup.bin", Rule::File(body));
    testsupport::TempDir dest;

    std::vector<std::string> args = {"-q",
                                     "-n",
                                     std::to_string(kConnections),
                                     "-d",
                                     dest.Path(),
                                     "--header",
                                     "Authorization: Bearer s3cr3t-t0ken",
                                     "--header",
                                     "Cookie: session=abc",
                                     "--header",
                                     "X-Client: 9"};
    if (GetParam().trusted) {
        args.push_back("--location-trusted");
    }
    args.push_back(home.Url("/get/setup.bin"));
    const RunResult run = RunSegfetch(args, kRunTimeoutMs);
    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("setup.bin")), body);

    const auto asked = home.Requests();
    ASSERT_FALSE(asked.empty());
    for (const auto& request : asked) {
        EXPECT_EQ(request.Header("Authorization"), "Bearer s3cr3t-t0ken");
        EXPECT_EQ(request.Header("Cookie"), "session=abc");
    }
    // The probe's request and at least one connection's.
    const auto fetched = files.Requests();
    ASSERT_GE(fetched.size(), 2u);
    const bool sent = GetParam().fileHostGetsThem;
    for (size_t i = 0; i < fetched.size(); ++i) {
        EXPECT_EQ(fetched[i].HasHeader("Authorization"), sent) << i;
        EXPECT_EQ(fetched[i].Header("Authorization"), sent ? "Bearer s3cr3t-t0ken" : "") << i;
        EXPECT_EQ(fetched[i].HasHeader("Cookie"), sent) << i;
        EXPECT_EQ(fetched[i].Header("X-Client"), "9") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, SegfetchCredentialTest,
                         ::testing::ValuesIn(std::vector<CredentialCase>{
                             {"ToAnotherHost", "127.0.0.2", false, false},
                             {"ToAnotherPort", "127.0.0.1", false, false},
                             {"ToAnotherHostTrusted", "127.0.0.2", true, true},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// Every request, the probe's and each connection's, asks for the path as
// the URL writes it; the file is named after the path's last segment.
TEST(SegfetchPathTest, AnEncodedSlashStaysInItsSegment) {
    HttpPeer peer;
    const std::string body = testsupport::PatternBytes(kSize);
    const std::string path = "/api/projects/group%2Fproject/file.bin";
    peer.Set(path, Rule::File(body));
    testsupport::TempDir dest;

    const RunResult run =
        RunSegfetch({"-q", "-n", std::to_string(kConnections), "-d", dest.Path(), peer.Url(path)},
                    kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("file.bin")), body);
    const auto requests = peer.Requests();
    ASSERT_GE(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, path);
    }
}

class SegfetchRedirectStatusTest : public ::testing::TestWithParam<int> {};

// A permanent redirect (308) is followed as a temporary one (307): the probe
// follows it, every connection asks the final URL.
TEST_P(SegfetchRedirectStatusTest, EveryConnectionAsksTheFinalUrl) {
    HttpPeer peer;
    const std::string body = testsupport::PatternBytes(kSize);
    peer.Set("/old/setup.bin", Rule::Redirect(GetParam(), "/new/setup.bin"));
    peer.Set("/new/setup.bin", Rule::File(body));
    testsupport::TempDir dest;

    const RunResult run = RunSegfetch(
        {"-q", "-n", std::to_string(kConnections), "-d", dest.Path(), peer.Url("/old/setup.bin")},
        kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("setup.bin")), body);
    const auto requests = peer.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/old/setup.bin");
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/new/setup.bin") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, SegfetchRedirectStatusTest, ::testing::Values(307, 308),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace clitest
