// segfetch given several URLs of one file: the bytes come from every source
// that agrees with the first one that answered; a source that fails during
// the download hands its ranges to the others, and one that is dead or holds
// another file is left out with a warning.

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "SegmentLedgerFile.h"
#include "support/HttpPeer.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using testsupport::Nginx;

// No zero byte: a byte of the file that is not zero in the segment file has
// arrived (the segment file is allocated with zeros).
std::string FileBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (auto& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = static_cast<char>(1 + (value >> 16) % 255);
    }
    return bytes;
}

size_t ArrivedBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    size_t arrived = 0;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        arrived += *it != '\0' ? 1 : 0;
    }
    return arrived;
}

int ClosedPort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

// 3 MiB of one file, fetched with four connections into a folder of its own.
class MirrorFixture : public ::testing::Test {
  protected:
    static constexpr size_t kSize = 3 * 1024 * 1024;

    MirrorFixture() : bytes_(FileBytes(kSize, 7)) {}

    std::vector<std::string> Args(const std::vector<std::string>& urls) const {
        std::vector<std::string> args = {
            "-q", "-n", "4", "-d", dest_.Path(), "--retries", "2", "--retry-wait", "0.05"};
        args.insert(args.end(), urls.begin(), urls.end());
        return args;
    }

    void ExpectOutputWhole(const RunResult& result) const {
        ASSERT_EQ(result.exitCode, 0) << Describe(result.exitCode, result.err);
        EXPECT_TRUE(testsupport::ReadFile(dest_.File("f.bin")) == bytes_)
            << "the output differs from the served file";
    }

    const std::string bytes_;
    testsupport::TempDir dest_;
};

// The file served by two nginx mirrors of one folder, each connection slowed
// so that neither mirror can carry the whole file before the other's
// connections have begun.
class MirrorTest : public MirrorFixture {
  protected:
    MirrorTest() {
        testsupport::WriteFile(www_.File("f.bin"), bytes_);
        Nginx::Options options;
        options.rateLimit = 384 * 1024;
        options.accessLog = true;
        first_.reset(new Nginx(www_.Path(), options));
        second_.reset(new Nginx(www_.Path(), options));
    }

    testsupport::TempDir www_;
    std::unique_ptr<Nginx> first_;
    std::unique_ptr<Nginx> second_;
};

TEST_F(MirrorTest, BothMirrorsCarryRangesOfTheFile) {
    const RunResult result =
        RunSegfetch(Args({first_->Url("/f.bin"), second_->Url("/f.bin")}), 60000);
    ExpectOutputWhole(result);
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    for (const Nginx* server : {first_.get(), second_.get()}) {
        int64_t body = 0;
        for (const auto& entry : server->AccessLog()) {
            body += entry.status == 206 ? entry.bodyBytes : 0;
        }
        // More than the probe's two bytes: each carried ranges.
        EXPECT_GT(body, 1024 * 1024 / 2) << server->Url("/f.bin");
    }
}

// Two scripted mirrors of the file whose answers pass only what the test
// allows (a gate): the moments in the middle of the download are the test's,
// however fast or busy the machine is.
class GatedMirrorTest : public MirrorFixture {
  protected:
    using Rule = testsupport::HttpPeer::Rule;

    GatedMirrorTest() {
        for (auto* peer : {&kept_, &stopped_}) {
            *peer = std::make_unique<testsupport::HttpPeer>();
            (*peer)->Add("/f.bin", Served(false).Times(1));  // its source's probe
            (*peer)->Add("/f.bin", Served(true));
        }
    }

    Rule Served(bool gated) const {
        Rule rule = Rule::File(bytes_);
        rule.Header("ETag", "\"f1\"").Header("Last-Modified", "Mon, 14 Dec 2026 10:00:00 GMT");
        rule.gated = gated;
        return rule;
    }

    std::vector<std::string> Urls() const {
        return {kept_->Url("/f.bin"), stopped_->Url("/f.bin")};
    }

    std::unique_ptr<testsupport::HttpPeer> kept_;
    std::unique_ptr<testsupport::HttpPeer> stopped_;
};

TEST_F(GatedMirrorTest, AMirrorStoppedMidDownloadHandsItsRangesToTheOther) {
    const std::string stopped = stopped_->Url("/f.bin");
    SegfetchRunner run(Args(Urls()));
    // Both mirrors' connections are in their answers and get nothing more:
    // no range can end, so none is taken over. Then one mirror goes away.
    ASSERT_TRUE(stopped_->WaitForHeld(1, 30000)) << run.Err();
    ASSERT_TRUE(kept_->WaitForHeld(1, 30000)) << run.Err();
    stopped_.reset();
    kept_->OpenGate();
    const auto status = run.WaitForExit(60000);
    ASSERT_TRUE(status.has_value()) << run.Err();
    RunResult result{*status, run.Out(), run.Err()};
    ExpectOutputWhole(result);
    EXPECT_NE(result.err.find("segfetch: warning: source " + stopped), std::string::npos)
        << result.err;
}

TEST_F(GatedMirrorTest, AStoppedRunResumesWithTheSameMirrors) {
    // From each mirror, less than one connection's range: no range ends.
    constexpr int64_t kAllowed = kSize / 4 - 64 * 1024;
    kept_->Allow(kAllowed);
    stopped_->Allow(kAllowed);
    {
        SegfetchRunner run(Args(Urls()));
        ASSERT_TRUE(kept_->WaitForHeld(1, 30000)) << run.Err();
        ASSERT_TRUE(stopped_->WaitForHeld(1, 30000)) << run.Err();
        // What the connections hold back for a fuller write is less than
        // this, so the writes come; the rest of the file cannot.
        const std::string segment = dest_.File("f.bin.qvsegment_0");
        ASSERT_TRUE(run.WaitUntil([&] { return ArrivedBytes(segment) > kSize / 4; }, 30000))
            << run.Err();
        run.Signal(SIGINT);
        const auto status = run.WaitForExit(10000);
        ASSERT_TRUE(status.has_value()) << run.Err();
        ASSERT_EQ(*status, 130) << Describe(*status, run.Err());
    }
    const std::vector<SegmentRecord> records =
        SegmentRecords(dest_.File("f.bin.qvsegment_0_header"));
    ASSERT_GT(WrittenInSegmentHeader(dest_.File("f.bin.qvsegment_0_header")),
              static_cast<int64_t>(kSize) / 4);
    const size_t keptMark = kept_->Requests().size();
    const size_t stoppedMark = stopped_->Requests().size();
    kept_->OpenGate();
    stopped_->OpenGate();
    ExpectOutputWhole(RunSegfetch(Args(Urls()), 60000));
    // The second run asked neither mirror again for what the first had
    // written (the resume overlap before each resume point aside).
    constexpr int64_t kResumeOverlap = 1000;
    EXPECT_EQ(KeptBytesAskedAgain(records, kept_->Requests(), keptMark, kResumeOverlap),
              std::vector<std::string>{});
    EXPECT_EQ(KeptBytesAskedAgain(records, stopped_->Requests(), stoppedMark, kResumeOverlap),
              std::vector<std::string>{});
}

struct DeadSourceCase {
    const char* name;
    // Where the dead URL goes among the two live ones.
    size_t position;
};

class DeadSourceTest : public MirrorTest, public ::testing::WithParamInterface<DeadSourceCase> {};

TEST_P(DeadSourceTest, IsDroppedWithAWarningAndTheOthersCarryTheFile) {
    const std::string hostPort = "127.0.0.1:" + std::to_string(ClosedPort());
    const std::string dead = "http://user:secret@" + hostPort + "/f.bin";
    std::vector<std::string> urls = {first_->Url("/f.bin"), second_->Url("/f.bin")};
    urls.insert(urls.begin() + static_cast<std::ptrdiff_t>(GetParam().position), dead);
    const RunResult result = RunSegfetch(Args(urls), 60000);
    ExpectOutputWhole(result);
    EXPECT_NE(result.err.find("segfetch: warning: source http://user:****@" + hostPort +
                              "/f.bin dropped"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Positions, DeadSourceTest,
                         ::testing::Values(DeadSourceCase{"TheTasksOwnUrl", 0},
                                           DeadSourceCase{"AMirror", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MirrorTest, AMirrorWithAnotherSizeIsDroppedAndCarriesNothing) {
    testsupport::TempDir otherRoot;
    testsupport::WriteFile(otherRoot.File("f.bin"), FileBytes(kSize + 1, 7));
    Nginx::Options options;
    options.accessLog = true;
    const Nginx other(otherRoot.Path(), options);
    const RunResult result = RunSegfetch(Args({first_->Url("/f.bin"), other.Url("/f.bin")}), 60000);
    ExpectOutputWhole(result);
    EXPECT_NE(result.err.find("segfetch: warning: source " + other.Url("/f.bin") + " dropped"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(std::to_string(kSize + 1) + " bytes"), std::string::npos)
        << result.err;
    // Only the probe asked it anything.
    EXPECT_EQ(other.AccessLog().size(), 1u);
}

}  // namespace
}  // namespace clitest
