// segfetch against servers that hold the first request about the file
// forever: a head that trickles in one byte at a time under --max-time,
// interim answers without end. The run ends on its own with the code and
// the reason, long before the server would have finished.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace {

using clitest::Describe;
using clitest::RunSegfetch;
using testsupport::HttpPeer;
using Rule = HttpPeer::Rule;

// Far past every expected end (two seconds at most), far below the
// trickling server's own (more than a minute).
constexpr int kGiveUpMs = 20000;

struct StuckProbeCase {
    const char* name;
    std::function<void(Rule&)> script;
    std::vector<std::string> options;
    std::string expected;  // on standard error
    int exitCode;          // segfetch's status for that kind of failure
};
void PrintTo(const StuckProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class StuckProbeTest : public ::testing::TestWithParam<StuckProbeCase> {};

TEST_P(StuckProbeTest, EndsWithTheReason) {
    HttpPeer peer;
    Rule rule = Rule::File(std::string(100000, 'p'));
    GetParam().script(rule);
    peer.Set("/setup.bin", rule);
    testsupport::TempDir dest;
    std::vector<std::string> args = {"-q", "-n", "4", "-d", dest.Path()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(peer.Url("/setup.bin"));

    const clitest::RunResult run =
        RunSegfetch(args, static_cast<int>(testsupport::TimeBound(kGiveUpMs)));

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Servers, StuckProbeTest,
                         ::testing::ValuesIn(std::vector<StuckProbeCase>{
                             {"HeadOneByteAtATimeUnderMaxTime",
                              [](Rule& rule) { rule.dripHeadMs = 500; },
                              {"--max-time", "2"},
                              "the download's time limit has passed (error -10626)",
                              4},
                             {"EndlessInterimAnswers",
                              [](Rule& rule) { rule.interimForeverMs = 5; },
                              {},
                              "more than 20 interim (1xx) answers from 127.0.0.1:",
                              6},
                         }),
                         [](const ::testing::TestParamInfo<StuckProbeCase>& info) {
                             return info.param.name;
                         });

}  // namespace
