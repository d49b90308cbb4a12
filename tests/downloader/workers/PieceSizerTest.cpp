// The size of a connection's next request follows what the path allows: a
// second of the transfer's own speed or eight round trips' worth, whichever
// is more, between 64 KiB and 32 MiB. The round trip before an answer's first
// byte is not counted as transfer time. Times are given, not read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/workers/CPieceSizer.h"

namespace downloader {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kMs = 1000;

struct PieceCase {
    const char* name;
    int64_t roundTrip;  // from the request to the answer's first byte
    int64_t bytes;      // what the answer brought
    int64_t transfer;   // from its first byte to its last
    int64_t expected;   // the next piece
};

class PieceSizerTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PieceSizerTest, SizesTheNextPieceToThePath) {
    const PieceCase& c = GetParam();
    CPieceSizer sizer;
    EXPECT_EQ(CPieceSizer::kFirstPiece, sizer.NextPiece());
    const int64_t sent = 1000 * kMs;
    sizer.RequestSent(sent);
    sizer.AnswerBegun(sent + c.roundTrip);
    sizer.PieceEnded(c.bytes, sent + c.roundTrip + c.transfer);
    EXPECT_EQ(c.roundTrip, sizer.RoundTrip());
    EXPECT_EQ(c.expected, sizer.NextPiece());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PieceSizerTest,
    ::testing::ValuesIn(std::vector<PieceCase>{
        // 4 MiB in 500 ms on a short path: a second's worth.
        {"ShortPathASecondOfSpeed", 1 * kMs, 4 * kMiB, 500 * kMs, 8 * kMiB},
        // 1 MiB in 500 ms behind a 200 ms round trip: eight round trips
        // (1.6 s) of the transfer's speed, the round trip not counted.
        {"LongPathEightRoundTrips", 200 * kMs, 1 * kMiB, 500 * kMs, 3355443},
        {"SlowPathNoLessThanTheMinimum", 1 * kMs, 1000, 1000 * kMs, CPieceSizer::kMinPiece},
        {"FastPathNoMoreThanTheMaximum", 1 * kMs, 512 * kMiB, 1000 * kMs, CPieceSizer::kMaxPiece},
        // A transfer timed at less than a millisecond counts as one.
        {"InstantAnswer", 0, 64 * 1024, 0, CPieceSizer::kMaxPiece},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceSizerRulesTest, AnAnswerWithoutItsRequestOrBytesChangesNothing) {
    CPieceSizer sizer;
    sizer.AnswerBegun(5 * kMs);  // no request noted: no round trip
    EXPECT_EQ(0, sizer.RoundTrip());
    sizer.PieceEnded(4 * kMiB, 10 * kMs);
    EXPECT_EQ(CPieceSizer::kFirstPiece, sizer.NextPiece());
    sizer.RequestSent(20 * kMs);
    sizer.AnswerBegun(30 * kMs);
    sizer.PieceEnded(0, 40 * kMs);
    EXPECT_EQ(CPieceSizer::kFirstPiece, sizer.NextPiece()) << "an empty piece says nothing";
}

TEST(PieceSizerRulesTest, TheRoundTripIsSmoothed) {
    CPieceSizer sizer;
    sizer.RequestSent(0 + 1);
    sizer.AnswerBegun(80 * kMs + 1);
    sizer.RequestSent(1000 * kMs);
    sizer.AnswerBegun(1000 * kMs + 160 * kMs);
    // 7/8 of the old sample and 1/8 of the new one.
    EXPECT_EQ(90 * kMs, sizer.RoundTrip());
}

}  // namespace
}  // namespace downloader
