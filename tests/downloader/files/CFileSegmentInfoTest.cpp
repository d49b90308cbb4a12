/*
 * Tests the progress record of one segment inside a segment header: how Advance moves current
 * forward only over contiguous written bytes, how RewindTo and completion behave, and which calls
 * just answer for the owning header. Every test works on the middle segment [100,200) of a
 * three-segment header and changes it through Advance, RewindTo and SetCurrent.
 */
#include "downloader/files/CFileSegmentInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "downloader/files/CFileSegmentHeader.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::WriteFile;

// A mapped segment header of one 300-byte file split in 3 segments:
// [0,100), [100,200), [200,300).
class CFileSegmentInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        header_ = CFileSegmentHeader::New(dir_.File("s.qvsegment_0"), 0);
        ASSERT_EQ(header_->Create(true, 0, 3, 300), 0);
        // at(1) picks the middle segment, so its start 100 and end 200 differ from the file's
        // bounds.
        segment_ = header_->GetSegments().at(1);
    }

    testsupport::TempDir dir_;
    HeaderPtr header_;
    SegmentPtr segment_;
};

TEST_F(CFileSegmentInfoTest, FirstWriteStartsTheSegment) {
    EXPECT_EQ(segment_->GetCurrent(), -1);
    EXPECT_EQ(segment_->GetDone(), 0);
    // A write at the start of an unstarted segment starts it: current becomes 100 + 10 = 110 and
    // done counts the 10 bytes from the start.
    EXPECT_TRUE(segment_->Advance(100, 10));
    EXPECT_EQ(segment_->GetCurrent(), 110);
    EXPECT_EQ(segment_->GetDone(), 10);
}

TEST_F(CFileSegmentInfoTest, NegativeLengthOnlyMovesAnUnstartedSegmentToStart) {
    // The result is false because no bytes were added, yet current still moves from -1 to the
    // start 100.
    EXPECT_FALSE(segment_->Advance(100, -1));
    EXPECT_EQ(segment_->GetCurrent(), 100);
    EXPECT_EQ(segment_->GetDone(), 0);
}

TEST_F(CFileSegmentInfoTest, OneWriteMayFillTheWholeSegment) {
    EXPECT_TRUE(segment_->Advance(100, 100));
    EXPECT_EQ(segment_->GetCurrent(), 200);
    EXPECT_TRUE(segment_->IsComplete());
}

TEST_F(CFileSegmentInfoTest, CompleteExactlyWhenCurrentReachesEnd) {
    ASSERT_TRUE(segment_->Advance(100, 99));
    EXPECT_FALSE(segment_->IsComplete());
    ASSERT_TRUE(segment_->Advance(199, 1));
    EXPECT_TRUE(segment_->IsComplete());
    EXPECT_EQ(segment_->GetCurrent(), 200);
    header_->Close();
    EXPECT_FALSE(segment_->IsComplete());  // the owner is no longer mapped
}

TEST_F(CFileSegmentInfoTest, WriteBeyondTheEndStopsAtTheEnd) {
    // A zero-length write at 150 on an unstarted segment adds nothing, and 100 + 150 = 250 below
    // is clamped to the end 200.
    EXPECT_FALSE(segment_->Advance(150, 0));
    EXPECT_TRUE(segment_->Advance(100, 150));
    EXPECT_EQ(segment_->GetCurrent(), 200);
}

TEST_F(CFileSegmentInfoTest, RewindNeverMovesUp) {
    ASSERT_TRUE(segment_->Advance(100, 50));
    // 170 is above current 150, so current stays; rewinding only lowers it, and 5 is clamped up to
    // the start 100.
    segment_->RewindTo(170);
    EXPECT_EQ(segment_->GetCurrent(), 150);
    segment_->RewindTo(120);
    EXPECT_EQ(segment_->GetCurrent(), 120);
    segment_->RewindTo(5);
    EXPECT_EQ(segment_->GetCurrent(), 100);
}

TEST_F(CFileSegmentInfoTest, PassThroughsAnswerForTheOwner) {
    EXPECT_EQ(segment_->GetSegmentCount(), 3);
    EXPECT_TRUE(segment_->IsResumeSupported());
    EXPECT_EQ(segment_->GetTargetPath(), dir_.File("s.qvsegment_0"));
    EXPECT_EQ(segment_->GetHeaderPath(), dir_.File("s.qvsegment_0_header"));
    EXPECT_EQ(segment_->GetOwner(), header_);
    // The owner's check answers 10608 because no segment has all its bytes.
    EXPECT_EQ(segment_->CheckComplete().GetCode(), 10608);
    EXPECT_EQ(segment_->GetIndex(), 1);
}

// Writes of 10 bytes over the segment, completed duplicated and in a shuffled
// order (a retry re-fetching bytes still queued, a reordered queue). After
// every completion, current must not be past a byte that is not on disk.
TEST_F(CFileSegmentInfoTest, ProgressNeverClaimsBytesNotWritten) {
    std::vector<int64_t> offsets;
    // Every 10-byte block from 100 to 190 appears twice, twenty writes in all.
    for (int64_t offset = 100; offset < 200; offset += 10) {
        offsets.push_back(offset);
        offsets.push_back(offset);
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // SetCurrent(-1) unstarts the segment so that each seed begins from scratch.
        segment_->SetCurrent(-1);
        std::vector<bool> onDisk(300, false);
        std::vector<int64_t> order = offsets;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (const int64_t offset : order) {
            std::fill(onDisk.begin() + offset, onDisk.begin() + offset + 10, true);
            segment_->Advance(offset, 10);
            const int64_t current = segment_->GetCurrent();
            if (current != -1) {
                // Every byte from the start up to current must be on disk; a write beyond a gap
                // must not carry current past the gap.
                ASSERT_TRUE(std::all_of(onDisk.begin() + 100, onDisk.begin() + current,
                                        [](bool b) { return b; }))
                    << "seed " << seed << " current " << current;
            }
        }
        // In order, the same writes reach the end.
        for (int64_t offset = 100; offset < 200; offset += 10) {
            // Each in-order write either extends from current or lies behind it as a duplicate, so
            // the pass ends at 200.
            segment_->Advance(offset, 10);
        }
        EXPECT_TRUE(segment_->IsComplete());
    }
}

TEST_F(CFileSegmentInfoTest, DuplicateWriteDoesNotMoveProgress) {
    ASSERT_TRUE(segment_->Advance(100, 10));
    ASSERT_TRUE(segment_->Advance(110, 10));
    // Both writes end at or before current 120, so they add nothing and return false.
    EXPECT_FALSE(segment_->Advance(100, 10));
    EXPECT_FALSE(segment_->Advance(110, 10));
    EXPECT_EQ(segment_->GetCurrent(), 120);
    EXPECT_FALSE(segment_->Advance(130, 10));  // a gap at 120
    EXPECT_EQ(segment_->GetCurrent(), 120);
    EXPECT_TRUE(segment_->Advance(115, 10));  // overlaps current: extends it
    EXPECT_EQ(segment_->GetCurrent(), 125);
}

}  // namespace
}  // namespace downloader
