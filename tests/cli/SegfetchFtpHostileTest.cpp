// What an FTP server says is bounded and checked before it reaches a socket:
// a passive reply cannot send the data connection to another host, and a
// reply that never ends fails with its own code instead of growing without
// bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using testsupport::FtpServer;

constexpr int kRunTimeoutMs = 60000;

struct PassiveCase {
    const char* name;
    bool epsvSupported;  // false: the client falls back to PASV
};

class SegfetchFtpPassiveTest : public ::testing::TestWithParam<PassiveCase> {};

// The server's passive replies name 127.0.0.2, where nothing listens; its
// data connections wait on the control connection's address, 127.0.0.1.
TEST_P(SegfetchFtpPassiveTest, DataGoesToTheControlConnectionsHost) {
    testsupport::TempDir site;
    const std::string body = testsupport::PatternBytes(300000);
    testsupport::WriteFile(site.File("setup.bin"), body);
    FtpServer::Options options;
    options.masqueradeAddress = "127.0.0.2";
    options.epsvSupported = GetParam().epsvSupported;
    FtpServer server(site.Path(), options);
    testsupport::TempDir dest;

    const RunResult run = RunSegfetch({"-q", "-n", "2", "--retries", "2", "--retry-wait", "10",
                                       "-d", dest.Path(), server.Url("/setup.bin")},
                                      kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(testsupport::ReadFile(dest.File("setup.bin")), body);
}

INSTANTIATE_TEST_SUITE_P(Replies, SegfetchFtpPassiveTest,
                         ::testing::ValuesIn(std::vector<PassiveCase>{
                             {"Pasv", false},
                             {"Epsv", true},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

class SegfetchFtpEndlessReplyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SegfetchFtpEndlessReplyTest, FailsWithItsCodeAndSaysWhy) {
    testsupport::TempDir site;
    testsupport::WriteFile(site.File("setup.bin"), testsupport::PatternBytes(1000));
    FtpServer::Options options;
    options.endlessReply = GetParam();
    FtpServer server(site.Path(), options);
    testsupport::TempDir dest;

    const RunResult run =
        RunSegfetch({"-q", "-d", dest.Path(), server.Url("/setup.bin")}, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 7) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("in one reply"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(error -10660)"), std::string::npos) << run.err;
}

// (One endless line: FtpServerFileTest.)
INSTANTIATE_TEST_SUITE_P(Replies, SegfetchFtpEndlessReplyTest,
                         ::testing::Values("welcome-lines", "size-lines"));

}  // namespace
}  // namespace clitest
