// Planning a download from the task's URL and its mirrors: which sources
// the plan keeps, which it drops with a warning, and how often it asks each.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/plan/CFileManager.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::HttpPeer;
using Rule = HttpPeer::Rule;

const char kBody[] = "0123456789";
constexpr size_t kAny = static_cast<size_t>(-1);

// How one server answers: `firstStatus` for its first `firstTimes` requests
// (0: every one), then the file (with `etag` when not empty).
struct Server {
    int firstStatus = 0;  // 0: the file from the start
    int firstTimes = 0;
    std::string etag;
    std::string body = kBody;
};

Server Clean() {
    return Server();
}
Server Faulty(int status) {
    Server server;
    server.firstStatus = status;
    server.firstTimes = 1;
    return server;
}
// 404 to every request.
Server Gone() {
    Server server;
    server.firstStatus = 404;
    return server;
}
Server Tagged(const std::string& etag) {
    Server server;
    server.etag = etag;
    return server;
}
Server Holding(const std::string& body) {
    Server server;
    server.body = body;
    return server;
}

struct PlanCase {
    const char* name;
    // The task's URL, then its mirrors.
    std::vector<Server> servers;
    int32_t code;
    // The kept sources by their place among the URLs given, reference first.
    std::vector<size_t> kept;
    // How many requests each server got (kAny: not checked; a refused probe
    // asks more than once in its own way).
    std::vector<size_t> requests;
};

class SourcePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SourcePlanTest, KeepsTheSourcesThatAgreeWithTheFirstThatAnswers) {
    std::vector<std::unique_ptr<HttpPeer>> peers;
    std::vector<std::string> urls;
    for (const Server& server : GetParam().servers) {
        peers.emplace_back(new HttpPeer);
        if (server.firstStatus != 0) {
            peers.back()->Add("/f.bin", Rule::Status(server.firstStatus).Times(server.firstTimes));
        }
        Rule file = Rule::File(server.body);
        if (!server.etag.empty()) {
            file.Header("ETag", server.etag);
        }
        peers.back()->Add("/f.bin", file);
        urls.push_back(peers.back()->Url("/f.bin"));
    }
    Poco::SharedPtr<CConfig> config(new CConfig());
    config->SetConnectionCount(4);
    config->SetRetryCount(3);
    config->SetRetryInterval(2);
    config->SetMirrors(std::vector<std::string>(urls.begin() + 1, urls.end()));
    testsupport::TempDir dir;
    CFileManager manager;
    std::string output;
    std::string url = urls.front();
    RequestHeaders headers;
    const SplitResult result = manager.SplitFile(output, url, 0, dir.Path(), headers, config);
    ASSERT_EQ(result.code, GetParam().code) << manager.GetPlanFailure();

    std::vector<size_t> kept;
    for (const FileSource& source : manager.GetSources()) {
        kept.push_back(source.given);
        EXPECT_EQ(source.url, urls[source.given]);
    }
    EXPECT_EQ(kept, GetParam().kept);
    // Every URL given and not kept has its warning, naming it.
    const std::vector<std::string>& warnings = manager.GetSourceWarnings();
    EXPECT_EQ(warnings.size(), urls.size() - kept.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        const bool dropped = std::find(kept.begin(), kept.end(), i) == kept.end();
        const bool warned =
            std::any_of(warnings.begin(), warnings.end(),
                        [&](const std::string& w) { return w.find(urls[i]) != std::string::npos; });
        EXPECT_EQ(warned, dropped) << urls[i];
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        if (GetParam().requests[i] != kAny) {
            EXPECT_EQ(peers[i]->Requests().size(), GetParam().requests[i]) << "server " << i;
        }
    }
    if (!kept.empty()) {
        EXPECT_EQ(url, urls[kept.front()]);  // the plan's URL is the reference's
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourcePlanTest,
    ::testing::Values(
        PlanCase{"AllAgree", {Clean(), Clean(), Clean()}, 0, {0, 1, 2}, {1, 1, 1}},
        // The task's URL gets its retries; a mirror one attempt.
        PlanCase{"PassingFaults", {Faulty(503), Faulty(503), Clean()}, 0, {0, 2}, {2, 1, 1}},
        PlanCase{"OtherSize", {Clean(), Holding("01234567890"), Clean()}, 0, {0, 2}, {1, 1, 1}},
        PlanCase{"SameTag", {Tagged("\"v1\""), Tagged("\"v1\"")}, 0, {0, 1}, {1, 1}},
        PlanCase{"OtherTag", {Tagged("\"v1\""), Tagged("\"v2\"")}, 0, {0}, {1, 1}},
        // The task's URL fails: the first mirror that answers is the
        // reference, and the later ones are compared with it.
        PlanCase{
            "TheTasksUrlGone", {Gone(), Faulty(503), Clean(), Clean()}, 0, {2, 3}, {kAny, 1, 1, 1}},
        PlanCase{
            "NoSourceAnswers", {Gone(), Gone()}, common::HttpStatusCode(404), {}, {kAny, kAny}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader

namespace downloader {
namespace {

// A stop while a mirror is asked ends the plan: no download starts from the
// sources asked so far.
TEST(SourcePlanStopTest, AStopWhileAMirrorIsAskedFailsThePlan) {
    testsupport::HttpPeer primary;
    primary.Set("/f.bin", testsupport::HttpPeer::Rule::File(kBody));
    testsupport::HttpPeer mirror;
    testsupport::HttpPeer::Rule silent = testsupport::HttpPeer::Rule::File(kBody);
    silent.silent = true;
    mirror.Set("/f.bin", silent);
    Poco::SharedPtr<CConfig> config(new CConfig());
    config->SetTimeout(60000);
    config->SetMirrors({mirror.Url("/f.bin")});
    testsupport::TempDir dir;
    CFileManager manager;
    std::thread stopper([&] {
        if (mirror.WaitForRequests(1, 10000)) {
            manager.WakeProbe();
        }
    });
    std::string output;
    std::string url = primary.Url("/f.bin");
    RequestHeaders headers;
    const SplitResult result = manager.SplitFile(output, url, 0, dir.Path(), headers, config);
    stopper.join();
    mirror.ReleaseStalls();
    EXPECT_EQ(result.code, common::kPlanStopped);
}

// A source no probe can be made for (a URL that cannot be read, a scheme
// nobody speaks): the plan says why when no other source answers, and says
// nothing of it when a mirror does.
struct NoProbeCase {
    const char* name;
    std::string url;
    bool mirrorAnswers;
    int32_t code;
    std::string failure;  // in the plan's failure; empty: the failure is empty
};
void PrintTo(const NoProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class NoProbeTest : public ::testing::TestWithParam<NoProbeCase> {};

TEST_P(NoProbeTest, ThePlanSaysWhyOnlyWhenNoSourceAnswers) {
    testsupport::HttpPeer mirror;
    mirror.Set("/f.bin", testsupport::HttpPeer::Rule::File(kBody));
    Poco::SharedPtr<CConfig> config(new CConfig());
    if (GetParam().mirrorAnswers) {
        config->SetMirrors({mirror.Url("/f.bin")});
    }
    testsupport::TempDir dir;
    CFileManager manager;
    std::string output;
    std::string url = GetParam().url;
    RequestHeaders headers;
    const SplitResult result = manager.SplitFile(output, url, 0, dir.Path(), headers, config);
    EXPECT_EQ(result.code, GetParam().code);
    if (GetParam().failure.empty()) {
        EXPECT_EQ(manager.GetPlanFailure(), "");
    } else {
        EXPECT_NE(manager.GetPlanFailure().find(GetParam().failure), std::string::npos)
            << manager.GetPlanFailure();
    }
    if (GetParam().mirrorAnswers) {
        ASSERT_EQ(manager.GetSources().size(), 1u);
        EXPECT_EQ(manager.GetSources().front().given, 1u);
        ASSERT_EQ(manager.GetSourceWarnings().size(), 1u);
        EXPECT_NE(manager.GetSourceWarnings().front().find(GetParam().url), std::string::npos);
    } else {
        EXPECT_TRUE(manager.GetSources().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NoProbeTest,
    ::testing::ValuesIn(std::vector<NoProbeCase>{
        {"Malformed", "http://127.0.0.1:99999/f.bin", false, common::kMalformedUrl,
         "malformed URL http://127.0.0.1:99999/f.bin: bad or invalid port number: 99999"},
        {"UnknownScheme", "gopher://127.0.0.1/f.bin", false, common::kUnsupportedProtocol,
         "no probe or worker exists for the scheme of gopher://127.0.0.1/f.bin"},
        {"MalformedAMirrorAnswers", "http://127.0.0.1:99999/f.bin", true, 0, ""},
        {"UnknownSchemeAMirrorAnswers", "gopher://127.0.0.1/f.bin", true, 0, ""},
    }),
    [](const ::testing::TestParamInfo<NoProbeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace downloader
