// segfetch --max-size against servers that send more than allowed: the run
// ends with the file-too-large code and no file in the folder holds a byte
// past the limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace {

using clitest::Describe;
using clitest::RunSegfetch;
using testsupport::HttpPeer;

constexpr int kRunTimeoutMs = 60000;
constexpr int64_t kLimit = 100000;

struct MaxSizeCase {
    const char* name;
    int64_t size;          // bytes the server has
    bool lengthAnnounced;  // false: no Content-Length, no ranges, the body ends when it ends
    int exitCode;
};

class MaxSizeTest : public ::testing::TestWithParam<MaxSizeCase> {
  protected:
    // The largest file in the destination folder.
    int64_t LargestFile() const {
        int64_t largest = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dest_.Path())) {
            largest = std::max<int64_t>(largest, static_cast<int64_t>(entry.file_size()));
        }
        return largest;
    }

    testsupport::TempDir dest_;
};

TEST_P(MaxSizeTest, NothingPastTheLimitIsWritten) {
    std::string bytes(static_cast<size_t>(GetParam().size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    HttpPeer peer;
    HttpPeer::Rule rule = HttpPeer::Rule::File(bytes);
    if (!GetParam().lengthAnnounced) {
        rule.ignoreRanges = true;
        rule.contentLength = "omit";
    }
    peer.Set("/big.bin", rule);
    const auto run =
        RunSegfetch({"-q", "-d", dest_.Path(), "-n", "4", "--retries", "1", "--retry-wait", "0.01",
                     "--max-size", std::to_string(kLimit), peer.Url("/big.bin")},
                    kRunTimeoutMs);
    ASSERT_EQ(run.exitCode, GetParam().exitCode) << Describe(run.exitCode, run.err);
    if (GetParam().exitCode != 0) {
        EXPECT_NE(run.err.find("-10624"), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.out, dest_.File("big.bin") + "\n");
    }
    EXPECT_LE(LargestFile(), kLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MaxSizeTest,
    ::testing::Values(MaxSizeCase{"AnnouncedLarger", kLimit + 1, true, 10},
                      MaxSizeCase{"BodyWithoutLengthRunsPast", 40 * kLimit, false, 10},
                      MaxSizeCase{"AnnouncedAtTheLimit", kLimit, true, 0},
                      MaxSizeCase{"BodyWithoutLengthAtTheLimit", kLimit, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
