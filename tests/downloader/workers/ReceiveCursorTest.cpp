// The receive loop's arithmetic: reads stop at the record's end or the
// body's, whichever comes first; a body ends where the server said, else
// where the request asked, else with the record; nothing is read past the
// largest file; a take-over ends the record where the other connection
// begins; the speed is measured over windows of a second.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SegmentFile.h"
#include "downloader/workers/CReceiveCursor.h"

namespace workertest {
namespace {

using downloader::CReceiveCursor;

struct BoundsCase {
    const char* name;
    int64_t length;   // the record's (-1: unknown)
    int64_t bodyEnd;  // the body's (-1: unknown)
    int64_t position;
    int64_t filled;
    int64_t stopAt;
    int64_t wanted;  // from a request of 1000 bytes
    bool recordRead;
    bool bodyRead;
};

class ReceiveCursorBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ReceiveCursorBoundsTest, ReadsStopAtTheFirstKnownEnd) {
    const BoundsCase& c = GetParam();
    CReceiveCursor cursor;
    cursor.length = c.length;
    cursor.bodyEnd = c.bodyEnd;
    cursor.position = c.position;
    cursor.filled = c.filled;
    EXPECT_EQ(c.stopAt, cursor.StopAt());
    EXPECT_EQ(c.wanted, cursor.Wanted(1000));
    EXPECT_EQ(c.recordRead, cursor.RecordRead());
    EXPECT_EQ(c.bodyRead, cursor.BodyRead());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReceiveCursorBoundsTest,
    ::testing::ValuesIn(std::vector<BoundsCase>{
        {"NothingKnown", -1, -1, 5000, 200, -1, 800, false, false},
        {"OnlyTheBodyKnown", -1, 5100, 5000, 0, 5100, 100, false, false},
        {"BodyBeforeTheRecordsEnd", 9000, 5100, 5000, 0, 5100, 100, false, false},
        {"BodyRead", 9000, 5100, 5100, 100, 5100, 0, false, true},
        {"BodyPastTheRecordsEnd", 9000, 12000, 8950, 0, 9000, 50, false, false},
        {"BodyUnknownInAKnownRecord", 9000, -1, 8990, 500, 9000, 10, false, false},
        {"RequestFullFirst", 9000, -1, 100, 950, 9000, 50, false, false},
        {"RecordRead", 9000, 9000, 9000, 0, 9000, 0, true, true},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveCursorTest, TheBodyEndsWhereTheServerSaidElseWhereAsked) {
    CReceiveCursor cursor;
    cursor.length = 9000;
    cursor.pieceStart = 4000;
    EXPECT_EQ(4500, cursor.BodyEnd(500, 7000));
    EXPECT_EQ(4000, cursor.BodyEnd(0, 7000));  // an empty body
    EXPECT_EQ(7000, cursor.BodyEnd(-1, 7000));
    EXPECT_EQ(9000, cursor.BodyEnd(-1, -1));
}

TEST(ReceiveCursorTest, NoByteGoesPastTheLargestFile) {
    CReceiveCursor cursor;
    cursor.start = 900;
    cursor.position = 50;
    EXPECT_FALSE(cursor.PastLargestFile(1000000));  // no bound
    cursor.maxFileSize = 1000;
    EXPECT_FALSE(cursor.PastLargestFile(50));
    EXPECT_TRUE(cursor.PastLargestFile(51));
}

TEST(ReceiveCursorTest, PercentOnlyOfAKnownLength) {
    CReceiveCursor cursor;
    double percent = -1.0;
    cursor.position = 10;
    EXPECT_FALSE(cursor.Percent(percent));
    cursor.length = 40;
    ASSERT_TRUE(cursor.Percent(percent));
    EXPECT_DOUBLE_EQ(25.0, percent);
    cursor.position = 41;
    EXPECT_FALSE(cursor.Percent(percent));
}

TEST(ReceiveCursorTest, SpeedOverWindowsOfASecond) {
    CReceiveCursor cursor;
    double speed = -1.0;
    cursor.turnStart = 0;
    EXPECT_FALSE(cursor.Count(512000, 600000, speed));
    EXPECT_EQ(512000, cursor.filled);
    EXPECT_EQ(512000, cursor.position);
    cursor.turnStart = 600000;
    // 1000 KiB in a second, reported with a tenth more.
    ASSERT_TRUE(cursor.Count(512000, 1000000, speed));
    EXPECT_DOUBLE_EQ(1100.0, speed);
    EXPECT_EQ(1024000, cursor.position);
    // The next window starts empty.
    cursor.turnStart = 1000000;
    EXPECT_FALSE(cursor.Count(1, 1500000, speed));
    EXPECT_EQ(1, cursor.windowBytes);
    EXPECT_EQ(500000, cursor.windowMicros);
}

TEST(ReceiveCursorTest, ATakeOverEndsTheRecordWhereTheOtherConnectionBegins) {
    SegmentFile file(10000, 1, true);
    CReceiveCursor cursor;
    cursor.segment = file.Segment(0);
    cursor.start = cursor.segment->GetStart();
    cursor.end = cursor.segment->GetEnd();
    cursor.length = cursor.end - cursor.start;
    cursor.position = 3000;
    cursor.FollowTakeOver();
    EXPECT_EQ(10000, cursor.length);
    EXPECT_FALSE(cursor.TakenOver());

    cursor.segment->ShrinkEnd(cursor.start + 4000);
    EXPECT_FALSE(cursor.TakenOver());  // this connection still reads below
    cursor.FollowTakeOver();
    EXPECT_EQ(4000, cursor.length);
    cursor.position = 4000;
    EXPECT_TRUE(cursor.TakenOver());

    // A record whose end was open when the attempt began is never taken over.
    cursor.end = -1;
    EXPECT_FALSE(cursor.TakenOver());
}

}  // namespace
}  // namespace workertest
