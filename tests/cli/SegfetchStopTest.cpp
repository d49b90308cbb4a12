// segfetch against a server that sends its answers' heads and then nothing:
// a stop signal ends it within a second however long the network time-out
// is, and the time limit ends it with its own code.

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "common/ResultCodes.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace clitest {
namespace {

using Rule = testsupport::HttpPeer::Rule;

constexpr int kConnections = 3;

// Sends the signal and expects segfetch to end with exitCode within a second.
void ExpectStopWithinASecond(SegfetchRunner& run, int signal, int exitCode) {
    const Poco::Timestamp signalled;
    run.Signal(signal);
    const auto status = run.WaitForExit(5000);
    ASSERT_TRUE(status.has_value()) << "segfetch did not stop";
    EXPECT_LT(signalled.elapsed(), testsupport::TimeBound(1000000));
    EXPECT_EQ(*status, exitCode) << Describe(*status, run.Err());
}

class StalledServerTest : public ::testing::Test {
  protected:
    StalledServerTest() {
        const std::string body(30000, 'x');
        peer_.Add("/f.bin", Rule::File(body).Times(1));  // the probe
        Rule stalled = Rule::File(body);
        stalled.stall = true;
        peer_.Add("/f.bin", stalled);
    }

    std::vector<std::string> Args(const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {
            "-q", "-n", std::to_string(kConnections), "-d", dest_.Path(), "--timeout", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(peer_.Url("/f.bin"));
        return args;
    }

    testsupport::HttpPeer peer_;
    testsupport::TempDir dest_;
};

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
};

class StopSignalTest : public StalledServerTest,
                       public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignalTest, EndsWithinASecondAndKeepsTheFiles) {
    SegfetchRunner run(Args({}));
    // The probe and one request per connection: every worker now waits.
    ASSERT_TRUE(peer_.WaitForRequests(1 + kConnections, 10000)) << run.Err();
    ExpectStopWithinASecond(run, GetParam().signal, GetParam().exitCode);
    EXPECT_TRUE(Poco::File(dest_.File("f.bin.qvsegment_0")).exists());
    EXPECT_TRUE(Poco::File(dest_.File("f.bin.qvsegment_0_header")).exists());
    EXPECT_FALSE(Poco::File(dest_.File("f.bin")).exists());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                           SignalCase{"Terminate", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SilentServerTest, AStopSignalWhileTheProbeWaitsEndsTheRun) {
    testsupport::HttpPeer peer;
    Rule silent = Rule::File(std::string(30000, 'x'));
    silent.silent = true;
    peer.Set("/f.bin", silent);
    testsupport::TempDir dest;
    SegfetchRunner run({"-q", "-d", dest.Path(), "--timeout", "120", peer.Url("/f.bin")});
    ASSERT_TRUE(peer.WaitForRequests(1, 10000)) << run.Err();
    ExpectStopWithinASecond(run, SIGINT, 130);
    EXPECT_NE(run.Err().find("run the same command again"), std::string::npos) << run.Err();
}

TEST(BusyServerTest, AStopSignalWhileThePlanWaitsToAskAgainEndsTheRun) {
    testsupport::HttpPeer peer;
    // Every probe is refused for now, with a long wait asked for: the plan
    // waits between two attempts when the signal comes.
    peer.Set("/f.bin", Rule::Status(503).Header("Retry-After", "60"));
    testsupport::TempDir dest;
    SegfetchRunner run(
        {"-q", "-d", dest.Path(), "--retries", "5", "--retry-wait", "20", peer.Url("/f.bin")});
    ASSERT_TRUE(peer.WaitForRequests(1, 10000)) << run.Err();
    ExpectStopWithinASecond(run, SIGINT, 130);
}

TEST_F(StalledServerTest, TheTimeLimitEndsTheRunWithItsCode) {
    const Poco::Timestamp started;
    const RunResult result = RunSegfetch(Args({"--max-time", "1"}), 10000);
    EXPECT_LT(started.elapsed(), testsupport::TimeBound(5000000));
    EXPECT_EQ(result.exitCode, 4) << Describe(result.exitCode, result.err);
    EXPECT_NE(result.err.find(std::to_string(common::kTimeLimitReached)), std::string::npos)
        << result.err;
    EXPECT_TRUE(Poco::File(dest_.File("f.bin.qvsegment_0")).exists());
}

}  // namespace
}  // namespace clitest
