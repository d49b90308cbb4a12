// The first request about the file lives under the workers' rules: at most
// 20 interim answers, each head whole within the time-out, the minimum
// speed, the run's deadline, and a TLS handshake whole within the time-out.
// Each server trickles (or never ends) what it sends; the probe must give
// up on its own, with a reason, long before the server would have finished.

#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/probes/CHttpServerFile.h"
#include "downloader/types/CConfig.h"
#include "support/DripPeer.h"
#include "support/HttpPeer.h"
#include "support/TimeBound.h"

namespace {

using downloader::CConfig;
using downloader::CHttpServerFile;
using testsupport::HttpPeer;
using Rule = HttpPeer::Rule;

// Far past every expected end (about a second), far below the trickling
// server's own end (a minute and more).
constexpr int64_t kGiveUpMs = 10000;

struct Ended {
    int32_t code = 0;
    std::string message;
};

// Opens the probe on its own thread; nothing when it has not ended within
// the bound (it is then woken, so that the test ends).
std::optional<Ended> OpenWithin(CHttpServerFile& probe, int64_t boundMs) {
    std::future<int32_t> opened = std::async(std::launch::async, [&probe] { return probe.Open(); });
    if (opened.wait_for(std::chrono::milliseconds(boundMs)) != std::future_status::ready) {
        probe.Wake();
        opened.wait();
        return std::nullopt;
    }
    return Ended{opened.get(), probe.GetErrorMessage()};
}

struct LivenessCase {
    const char* name;
    std::function<void(Rule&)> script;
    std::function<void(CConfig&)> configure;
    int64_t deadlineMs;  // the run's time limit from the start of Open (0: none)
    std::optional<int32_t> code;
    std::string reason;  // in the probe's account of the failure
};
void PrintTo(const LivenessCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeLivenessTest : public ::testing::TestWithParam<LivenessCase> {};

TEST_P(ProbeLivenessTest, GivesUpWithItsReason) {
    const LivenessCase& param = GetParam();
    HttpPeer peer;
    Rule rule = Rule::File(std::string(1000, 'x'));
    param.script(rule);
    peer.Set("/f.bin", rule);
    Poco::SharedPtr<CConfig> config = new CConfig;
    config->SetTimeout(60000);
    config->SetMinSpeed(0);
    param.configure(*config);
    CHttpServerFile probe(peer.Url("/f.bin"), downloader::RequestHeaders(), config);
    if (param.deadlineMs > 0) {
        probe.SetDeadline(Poco::Timestamp().epochMicroseconds() + param.deadlineMs * 1000);
    }

    const std::optional<Ended> ended = OpenWithin(probe, testsupport::TimeBound(kGiveUpMs));

    ASSERT_TRUE(ended.has_value()) << "the probe still waited after " << kGiveUpMs << " ms";
    EXPECT_LT(ended->code, 0);
    if (param.code) {
        EXPECT_EQ(*param.code, ended->code) << ended->message;
    }
    EXPECT_NE(std::string::npos, ended->message.find(param.reason)) << ended->message;
    EXPECT_NE(std::string::npos, ended->message.find("127.0.0.1:" + std::to_string(peer.Port())))
        << ended->message;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ProbeLivenessTest,
    ::testing::ValuesIn(std::vector<LivenessCase>{
        {"EndlessInterimAnswers", [](Rule& rule) { rule.interimForeverMs = 5; }, [](CConfig&) {}, 0,
         common::kTooManyInterimAnswers, "more than 20 interim (1xx) answers from"},
        {"HeadOneByteAtATimeOutlastsTheTimeout", [](Rule& rule) { rule.dripHeadMs = 200; },
         [](CConfig& config) { config.SetTimeout(1000); }, 0, std::nullopt,
         "the answer's head did not end within 1000 ms"},
        {"HeadSlowerThanTheMinimumSpeed", [](Rule& rule) { rule.dripHeadMs = 200; },
         [](CConfig& config) {
             config.SetMinSpeed(100);
             config.SetMinSpeedTime(1);
         },
         0, std::nullopt, "slower than 100 bytes/s for 1 s"},
        {"HeadStillComingAtTheDeadline", [](Rule& rule) { rule.dripHeadMs = 200; }, [](CConfig&) {},
         1000, std::nullopt, "the download's time limit has passed"},
    }),
    [](const ::testing::TestParamInfo<LivenessCase>& info) { return info.param.name; });

// A TLS server that sends the header of a large handshake record, then one
// byte of it at a time: every wait for bytes is short, the handshake never
// ends.
TEST(ProbeTlsLivenessTest, AHandshakeTrickledInEndsAtTheTimeout) {
    testsupport::DripPeer peer(std::string("\x16\x03\x03\x40\x00", 5), 100);
    Poco::SharedPtr<CConfig> config = new CConfig;
    config->SetTimeout(1000);
    config->SetMinSpeed(0);
    CHttpServerFile probe("https://127.0.0.1:" + std::to_string(peer.Port()) + "/f.bin",
                          downloader::RequestHeaders(), config);

    const std::optional<Ended> ended = OpenWithin(probe, testsupport::TimeBound(kGiveUpMs));

    ASSERT_TRUE(ended.has_value()) << "the handshake still went on after " << kGiveUpMs << " ms";
    EXPECT_LT(ended->code, 0);
    EXPECT_NE(std::string::npos,
              ended->message.find("the TLS handshake with 127.0.0.1 did not end within 1000 ms"))
        << ended->message;
}

}  // namespace
