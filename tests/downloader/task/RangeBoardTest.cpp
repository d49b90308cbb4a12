#include "downloader/task/CRangeBoard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "support/MemoryRecord.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using Range = std::pair<int64_t, int64_t>;  // start, end

// `size` bytes in `count` equal ranges (the last takes the rest), records in
// memory, with the given bytes already written from each range's start. The
// board's clock stands still unless a test moves `now`.
struct Ledger {
    int64_t now = 1000 * 1000 * 1000;
    CRangeBoard board{[this] { return now; }};
    std::vector<SegmentPtr> records;
    // Records made so far, the first ones and those splits added.
    int32_t made = 0;
    // By token: the lease Own gave.
    std::map<uint64_t, RangeLeasePtr> leases;

    Ledger(int64_t size, int32_t count, const std::vector<int64_t>& written, int64_t minSplit) {
        const int64_t length = size / count;
        for (int32_t i = 0; i < count; ++i) {
            records.push_back(testsupport::MemoryRecord(
                i * length, i + 1 == count ? size : (i + 1) * length, -1));
        }
        made = count;
        for (size_t i = 0; i < written.size(); ++i) {
            if (written[i] > 0) {
                records[i]->Advance(records[i]->GetStart(), written[i]);
            }
        }
        board.Reset(Maker(), records, minSplit);
    }
    CRangeBoard::RecordMaker Maker() {
        return [this](int64_t start, int64_t end) {
            ++made;
            return testsupport::MemoryRecord(start, end, -1);
        };
    }
    // A worker takes token's record.
    void Own(uint64_t token) { leases[token] = board.Own(token); }
    // Token's worker reports it received up to `reached`, `quietMicros` ago.
    void Report(uint64_t token, int64_t reached, int64_t quietMicros = 0) {
        leases.at(token)->ReceivedAt(reached, now - quietMicros);
    }
    int64_t Claim(uint64_t token, int64_t from, int64_t wanted) {
        return leases.at(token)->Claim(from, wanted);
    }
};

struct NextCase {
    const char* name;
    std::vector<int64_t> written;         // per range of 4 x 1000 bytes
    std::vector<bool> owned;              // who fetches each range now
    std::map<uint64_t, int64_t> reached;  // received (not yet written) up to
    int64_t minSplit;
    bool granted;
    uint64_t token;     // the range given to the asking worker (range 0's)
    Range range;        // its bounds
    Range victimAfter;  // bounds of range 3 afterwards
};

class RangeBoardNextTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(RangeBoardNextTest, GivesTheRightRange) {
    const NextCase& c = GetParam();
    Ledger ledger(4000, 4, c.written, c.minSplit);
    for (size_t i = 0; i < c.owned.size(); ++i) {
        if (c.owned[i]) {
            ledger.Own(i);
        }
    }
    for (const auto& [token, reached] : c.reached) {
        ledger.Report(token, reached);
    }
    CRangeBoard::Grant grant;
    ASSERT_EQ(ledger.board.Next(0, grant), c.granted);
    const auto records = ledger.board.Records();
    EXPECT_EQ(Range(records[3]->GetStart(), records[3]->GetEnd()), c.victimAfter);
    if (!c.granted) {
        EXPECT_EQ(records.size(), 4u);
        return;
    }
    EXPECT_EQ(grant.token, c.token);
    ASSERT_TRUE(grant.segment);
    EXPECT_EQ(grant.segment.get(), records[grant.token].get());
    EXPECT_EQ(Range(grant.segment->GetStart(), grant.segment->GetEnd()), c.range);
    // The ledger made the same records.
    EXPECT_EQ(ledger.made, static_cast<int32_t>(records.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeBoardNextTest,
                         ::testing::Values(
                             // Range 3 is nobody's (its worker was refused): it goes first, whole.
                             NextCase{"UnownedRangeFirst",
                                      {1000, 0, 0, 100},
                                      {true, true, true, false},
                                      {},
                                      10,
                                      true,
                                      3,
                                      {3000, 4000},
                                      {3000, 4000}},
                             // Range 3 has the most left (900 of it): its upper half from the
                             // written position, a new record 4.
                             NextCase{"UpperHalfOfTheLargest",
                                      {1000, 500, 600, 100},
                                      {true, true, true, true},
                                      {},
                                      10,
                                      true,
                                      4,
                                      {3550, 4000},
                                      {3000, 3550}},
                             // What range 3's worker received but did not write yet is not
                             // fetched twice: the split is measured from there.
                             NextCase{"FromWhatWasReceived",
                                      {1000, 500, 600, 100},
                                      {true, true, true, true},
                                      {{3, 3300}},
                                      10,
                                      true,
                                      4,
                                      {3650, 4000},
                                      {3000, 3650}},
                             // Range 1 has more left once what range 3 received counts.
                             NextCase{"LargestByReceived",
                                      {1000, 300, 600, 100},
                                      {true, true, true, true},
                                      {{3, 3800}},
                                      10,
                                      true,
                                      4,
                                      {1650, 2000},
                                      {3000, 4000}},
                             // Nothing left above the minimum: no split, the worker completes.
                             NextCase{"NothingAboveTheMinimum",
                                      {1000, 800, 900, 850},
                                      {true, true, true, true},
                                      {},
                                      200,
                                      false,
                                      0,
                                      {0, 0},
                                      {3000, 4000}},
                             // A minimum of 0 turns splitting off.
                             NextCase{"SplittingOff",
                                      {1000, 0, 0, 0},
                                      {true, true, true, true},
                                      {},
                                      0,
                                      false,
                                      0,
                                      {0, 0},
                                      {3000, 4000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeBoardTest, AReceivedRangeIsNotGivenOutAgain) {
    // Range 0's worker has every byte of it, none written yet.
    Ledger ledger(2000, 2, {0, 0}, 0);
    ledger.Own(0);
    ledger.Own(1);
    CRangeBoard::Grant grant;
    EXPECT_FALSE(ledger.board.Next(0, grant));
    EXPECT_FALSE(ledger.board.HasUnowned());
    ledger.board.Release(1);
    EXPECT_TRUE(ledger.board.HasUnowned());
    ASSERT_TRUE(ledger.board.Next(0, grant));
    EXPECT_EQ(grant.token, 1u);
}

TEST(RangeBoardTest, AnAttemptRewindsItsRecordDownNeverUp) {
    // Range 0 (0..1000) has 600 bytes written; range 1 (1000..2000) 100.
    Ledger ledger(2000, 2, {600, 100}, 0);
    const auto records = ledger.board.Records();
    ledger.Own(0);
    ledger.Own(1);
    ledger.leases[0]->Rewind(400);
    EXPECT_EQ(records[0]->GetCurrent(), 400);
    ledger.leases[0]->Rewind(700);  // past what is written: no move
    EXPECT_EQ(records[0]->GetCurrent(), 400);
    ledger.leases[1]->Rewind(500);  // below the record's start: its start
    EXPECT_EQ(records[1]->GetCurrent(), 1000);
    // A lease the board no longer keeps (the record was given out again)
    // changes nothing.
    const RangeLeasePtr old = ledger.leases[0];
    ledger.Own(0);
    old->Rewind(0);
    EXPECT_EQ(old->Claim(0, 100), -1);
    EXPECT_EQ(ledger.board.Written(), 400);
    // The writer moves the record on from there again.
    ledger.board.Advance(0, 400, 200);
    EXPECT_EQ(records[0]->GetCurrent(), 600);
}

// A refused worker restarted on its own released record keeps its lease;
// a record another worker takes gets a new one, and the old lease then
// claims and rewinds nothing. A new run forgets every lease.
TEST(RangeBoardTest, ALeaseActsOnlyWhileItIsTheRecordsLease) {
    Ledger ledger(2000, 2, {0, 500}, 10);
    ledger.Own(0);
    ledger.Own(1);
    const RangeLeasePtr first = ledger.leases[1];
    ledger.board.Release(1);
    EXPECT_EQ(ledger.board.TakeIfFree(1), first) << "taken back by the worker that released it";
    EXPECT_FALSE(ledger.board.TakeIfFree(1)) << "owned";
    EXPECT_EQ(first->Claim(1500, 100), 1600);

    ledger.board.Release(1);
    CRangeBoard::Grant grant;
    ASSERT_TRUE(ledger.board.Next(0, grant));
    ASSERT_EQ(grant.token, 1u);
    ASSERT_TRUE(grant.lease);
    EXPECT_NE(grant.lease, first);
    EXPECT_EQ(first->Claim(1500, 100), -1);
    first->Rewind(1000);
    const auto records = ledger.board.Records();
    EXPECT_EQ(records[1]->GetCurrent(), 1500) << "an old lease rewound the record";
    grant.lease->Rewind(1200);
    EXPECT_EQ(records[1]->GetCurrent(), 1200);

    ledger.board.Reset(ledger.Maker(), records, 10);
    grant.lease->Rewind(1000);
    EXPECT_EQ(records[1]->GetCurrent(), 1200) << "a lease of an earlier run rewound the record";
}

TEST(RangeBoardTest, AsTheWritersListenerItKeepsTheFirstFailureAndKnowsWhenAllIsWritten) {
    Ledger ledger(2000, 2, {1000, 900}, 0);
    EXPECT_EQ(ledger.board.CheckComplete(), common::kNotComplete);
    ledger.board.OnWritten(1, 1900, 100);
    EXPECT_EQ(ledger.board.CheckComplete(), common::kSuccess);
    ledger.board.OnWriterError(common::kWriterFailed, "no space left on /d/s");
    ledger.board.OnWriterError(common::kWriteFailed, "a later failure");
    EXPECT_EQ(ledger.board.WriteFailed().code, common::kWriterFailed);
    EXPECT_EQ(ledger.board.WriteFailed().message, "no space left on /d/s");
    // A failed write fails the run even when every record reads written.
    EXPECT_EQ(ledger.board.CheckComplete(), common::kWriterFailed);
    // A writer that says no code still fails it.
    ledger.board.Reset(ledger.Maker(), ledger.board.Records(), 0);
    EXPECT_EQ(ledger.board.WriteFailed().code, 0);
    ledger.board.OnWriterError(0, "short write");
    EXPECT_EQ(ledger.board.CheckComplete(), common::kWriteFailed);
}

TEST(RangeBoardTest, VictimWritesStopAtTheSplit) {
    Ledger ledger(2000, 2, {1000, 100}, 10);
    ledger.Own(0);
    ledger.Own(1);
    CRangeBoard::Grant grant;
    ASSERT_TRUE(ledger.board.Next(0, grant));
    const auto records = ledger.board.Records();
    const int64_t split = records[1]->GetEnd();
    EXPECT_EQ(split, 1550);
    // The victim's bytes that were on the way when it was split: counted up
    // to the split only; the new record counts its own writes.
    ledger.board.Advance(1, 1100, 800);
    EXPECT_EQ(records[1]->GetCurrent(), split);
    ledger.board.Advance(grant.token, split, 100);
    EXPECT_EQ(grant.segment->GetCurrent(), split + 100);
    EXPECT_EQ(ledger.board.Written(), 1000 + (split - 1000) + 100);
}

// What a progress display reads: the disk, or further where a record's
// worker has received more, each record counted up to its end.
struct ReceivedCase {
    const char* name;
    std::vector<int64_t> written;         // per range of 4 x 1000 bytes
    std::map<uint64_t, int64_t> reached;  // a worker received up to (file offset)
    int64_t received;
};

class RangeBoardReceivedTest : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(RangeBoardReceivedTest, CountsWhatTheWorkersHoldBeyondTheDisk) {
    const ReceivedCase& c = GetParam();
    Ledger ledger(4000, 4, c.written, 10);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    EXPECT_EQ(ledger.board.Received(), ledger.board.Written()) << "nothing reported yet";
    for (const auto& [token, reached] : c.reached) {
        ledger.Report(token, reached);
    }
    EXPECT_EQ(ledger.board.Received(), c.received);
    // A record nobody owns counts what is on disk.
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.board.Release(i);
    }
    EXPECT_EQ(ledger.board.Received(), ledger.board.Written());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBoardReceivedTest,
    ::testing::Values(ReceivedCase{"DiskOnly", {100, 0, 0, 1000}, {}, 1100},
                      ReceivedCase{"AheadOfTheDisk", {100, 0, 0, 0}, {{0, 600}, {1, 1500}}, 1100},
                      ReceivedCase{"BehindTheDisk", {300, 0, 0, 0}, {{0, 200}}, 300},
                      ReceivedCase{"PastTheRecordsEnd", {0, 0, 0, 0}, {{1, 2500}}, 1000},
                      ReceivedCase{"NotBegun", {0, 0, 0, 0}, {{2, 2000}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With the run's segment header, a split's record is added to it (and so
// kept on disk for a resume).
TEST(RangeBoardTest, ASplitIsRecordedInTheSegmentHeader) {
    testsupport::TempDir dir;
    const HeaderPtr header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 2, 2000), 0);
    header->GetSegments()[0]->Advance(0, 1000);
    CRangeBoard board;
    board.Reset(header, header->GetSegments(), 10);
    board.Own(0);
    board.Own(1);
    CRangeBoard::Grant grant;
    ASSERT_TRUE(board.Next(0, grant));
    EXPECT_EQ(header->GetSegmentCount(), 3);
    EXPECT_EQ(header->GetSegments()[2].get(), grant.segment.get());
    EXPECT_EQ(Range(grant.segment->GetStart(), grant.segment->GetEnd()), Range(1500, 2000));
}

TEST(RangeBoardTest, NoSplitWithoutAHeader) {
    Ledger ledger(2000, 2, {1000, 0}, 10);
    ledger.board.Reset(HeaderPtr(), ledger.records, 10);
    ledger.Own(0);
    ledger.Own(1);
    CRangeBoard::Grant grant;
    EXPECT_FALSE(ledger.board.Next(0, grant));
}

// A worker asks its record in pieces: the board bounds each request by the
// record's end and never splits below what was asked, so no answer is cut.
struct ClaimCase {
    const char* name;
    int64_t minSplit;
    bool splitFirst;    // another worker takes over part of range 3 before the claim
    int64_t wanted;     // range 3's worker asks this many bytes from 3100
    int64_t claimed;    // the end the board answers
    int64_t victimEnd;  // range 3's end after a split that follows the claim
    std::vector<int64_t> written{1000, 1000, 1000, 100};  // per range of 1000
};

class RangeBoardClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(RangeBoardClaimTest, SplitsNeverCutAnAskedPiece) {
    const ClaimCase& c = GetParam();
    Ledger ledger(4000, 4, c.written, c.minSplit);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    CRangeBoard::Grant grant;
    if (c.splitFirst) {
        ASSERT_TRUE(ledger.board.Next(0, grant));
    }
    EXPECT_EQ(ledger.Claim(3, 3100, c.wanted), c.claimed);
    if (!c.splitFirst) {
        EXPECT_EQ(ledger.board.Next(0, grant), c.victimEnd < 4000);
    }
    const auto records = ledger.board.Records();
    EXPECT_EQ(records[3]->GetEnd(), c.victimEnd);
    if (c.claimed >= 0) {
        EXPECT_GE(records[3]->GetEnd(), c.claimed) << "a split cut the asked piece";
    }
    if (records.size() > 4) {
        EXPECT_EQ(records[4]->GetStart(), c.victimEnd);
        EXPECT_EQ(records[4]->GetEnd(), 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBoardClaimTest,
    ::testing::Values(
        // A piece of 500: the split halves what nobody asked for, above 3600.
        ClaimCase{"SplitAboveThePiece", 10, false, 500, 3600, 3800},
        // A piece larger than the record ends at the record's end; nothing is
        // left to take over.
        ClaimCase{"PieceEndsAtTheRecordsEnd", 10, false, 10000, 4000, 4000},
        // What is asked after a split ends at the record's new end.
        ClaimCase{"PieceAfterASplitEndsThere", 10, true, 1000, 3550, 3550},
        // Too little left above the piece for the minimum: it would cost a
        // request of its own, so the piece takes it too and nothing is split.
        ClaimCase{"ARestBelowTheMinimumJoinsThePiece", 500, false, 500, 4000, 4000},
        // Range 2 lacks 100 bytes, range 3 900: near the end a piece is the
        // asking worker's share of what nobody asked for (1000 / 2), so both
        // connections run out of work together.
        ClaimCase{
            "PieceIsAShareOfWhatIsLeft", 10, false, 10000, 3600, 3800, {1000, 1000, 900, 100}},
        // Without splitting the board keeps no account: ask to the end.
        ClaimCase{"NoAccountWithoutSplitting", 0, false, 500, -1, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// The share near the end counts every byte not on disk, asked for or not:
// at the start, once the other workers have asked their whole records, a
// worker's first piece is still its whole record (one request per
// connection), not what the others left unasked divided among them.
TEST(RangeBoardTest, AFirstPieceIsTheWholeRecordWhileTheOthersAskTheirs) {
    Ledger ledger(4000, 4, {0, 0, 0, 0}, 10);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    for (uint64_t i = 0; i < 4; ++i) {
        const int64_t start = static_cast<int64_t>(i) * 1000;
        EXPECT_EQ(ledger.Claim(i, start, 10000), start + 1000) << "record " << i;
    }
}

TEST(RangeBoardTest, AReleasedRecordsPieceNoLongerHoldsItsSplit) {
    // Range 1's worker asked up to 1900 and was then refused: its request
    // died with it, so a split of range 1 under its next owner may go below
    // 1900.
    Ledger ledger(3000, 3, {1000, 0, 1000}, 10);
    for (uint64_t i = 0; i < 3; ++i) {
        ledger.Own(i);
    }
    EXPECT_EQ(ledger.Claim(1, 1000, 900), 1900);
    ledger.board.Release(1);
    CRangeBoard::Grant grant;
    ASSERT_TRUE(ledger.board.Next(0, grant));
    EXPECT_EQ(grant.token, 1u);
    ASSERT_TRUE(ledger.board.Next(2, grant));  // nothing free: a split of range 1
    EXPECT_EQ(grant.segment->GetStart(), 1500);
}

// Take-over: with nothing left that nobody asked for, a worker whose range
// is done takes over the largest answer still on its way that has stalled,
// from where its worker has received up to; an answer still flowing, and an
// answer's last few bytes, stay with it.
constexpr int64_t kMiB = 1024 * 1024;

struct TakeOverCase {
    const char* name;
    int64_t reached;      // range 3's worker has received up to
    int64_t quietMicros;  // since its connection last brought a byte
    bool granted;
    int64_t waitMicros = 0;  // when not granted: until it is worth asking again
};

class RangeBoardTakeOverTest : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(RangeBoardTakeOverTest, TakesTheRestOfALargeAnswer) {
    const TakeOverCase& c = GetParam();
    // Four ranges of 1 MiB; ranges 0 to 2 are written, range 3's worker
    // asked for all of what its range lacks.
    Ledger ledger(4 * kMiB, 4, {kMiB, kMiB, kMiB, 100 * 1024}, 64 * 1024);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    EXPECT_EQ(ledger.Claim(3, 3 * kMiB + 100 * 1024, kMiB), 4 * kMiB);
    ledger.Report(3, c.reached, c.quietMicros);
    CRangeBoard::Grant grant;
    ASSERT_EQ(ledger.board.Next(0, grant), c.granted);
    const auto records = ledger.board.Records();
    if (!c.granted) {
        EXPECT_EQ(records.size(), 4u);
        EXPECT_EQ(records[3]->GetEnd(), 4 * kMiB);
        // Worth asking again once a flowing answer could have stalled.
        EXPECT_EQ(ledger.board.TakeOverWait(0), c.waitMicros);
        return;
    }
    EXPECT_TRUE(grant.cut);
    EXPECT_EQ(grant.cutToken, 3u);
    EXPECT_EQ(records[3]->GetEnd(), c.reached) << "the answer is cut where it got to";
    ASSERT_TRUE(grant.segment);
    EXPECT_EQ(Range(grant.segment->GetStart(), grant.segment->GetEnd()),
              Range(c.reached, 4 * kMiB));
    EXPECT_EQ(ledger.made, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBoardTakeOverTest,
    ::testing::Values(TakeOverCase{"AStalledAnswer", 3 * kMiB + 200 * 1024,
                                   CRangeBoard::kStalledMicros, true},
                      TakeOverCase{"ExactlyTheSmallestWorthTakingOver",
                                   4 * kMiB - CRangeBoard::kTakeOverMin, 1000000, true},
                      TakeOverCase{"ItsLastBytesStayWithIt", 4 * kMiB - 8 * 1024, 1000000, false},
                      TakeOverCase{"AnAnswerStillFlowingIsLeftToFinish", 3 * kMiB + 200 * 1024,
                                   1000, false, CRangeBoard::kStalledMicros - 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that has brought no byte of its record yet waits for its round
// trip: it is not taken over after the few milliseconds that stall a flowing
// answer, only after kStalledFirstMicros.
// Until an answer brings its first byte it waits for a round trip, whether
// its record is new, resumed from an earlier run, or already has bytes of
// this run (a next piece): its rest is not taken over before that.
struct NotBegunCase {
    const char* name;
    int64_t written;  // range 3 holds this much on disk
};

class RangeBoardNotBegunTest : public ::testing::TestWithParam<NotBegunCase> {};

TEST_P(RangeBoardNotBegunTest, AnAnswerNotBegunIsGivenItsRoundTrip) {
    const int64_t from = 3 * kMiB + GetParam().written;
    Ledger ledger(4 * kMiB, 4, {kMiB, kMiB, kMiB, GetParam().written}, 64 * 1024);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    ASSERT_EQ(ledger.Claim(3, from, kMiB), 4 * kMiB);
    const int64_t quiet = 10000;
    ledger.Report(3, from, quiet);
    CRangeBoard::Grant grant;
    EXPECT_FALSE(ledger.board.Next(0, grant));
    EXPECT_EQ(ledger.board.TakeOverWait(0), CRangeBoard::kStalledFirstMicros - quiet);
    ledger.now += CRangeBoard::kStalledFirstMicros - quiet;
    ASSERT_TRUE(ledger.board.Next(1, grant));
    EXPECT_TRUE(grant.cut);
    ASSERT_TRUE(grant.segment);
    EXPECT_EQ(grant.segment->GetStart(), from);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeBoardNotBegunTest,
                         ::testing::Values(NotBegunCase{"ANewRecord", 0},
                                           NotBegunCase{"AResumedRecord", 100 * 1024},
                                           NotBegunCase{"ANextPiece", 512 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeBoardTest, TakeOversNeverGoBackAndForth) {
    // Ranges 2 and 3 each have an answer on its way for the 128 KiB they
    // lack.
    const int64_t lacking = 128 * 1024;
    Ledger ledger(4 * kMiB, 4, {kMiB, kMiB, kMiB - lacking, kMiB - lacking}, lacking);
    for (uint64_t i = 0; i < 4; ++i) {
        ledger.Own(i);
    }
    EXPECT_EQ(ledger.Claim(2, 3 * kMiB - lacking, lacking), 3 * kMiB);
    EXPECT_EQ(ledger.Claim(3, 4 * kMiB - lacking, lacking), 4 * kMiB);
    // Neither answer has brought a byte for as long as a first one may wait.
    ledger.now += CRangeBoard::kStalledFirstMicros;
    CRangeBoard::Grant grant;
    ASSERT_TRUE(ledger.board.Next(0, grant));
    ASSERT_TRUE(grant.cut);
    const uint64_t cut = grant.cutToken;
    const uint64_t made = grant.token;
    ledger.leases[made] = grant.lease;
    EXPECT_EQ(made, 4u);
    const SegmentPtr taken = grant.segment;
    ASSERT_TRUE(taken);
    EXPECT_EQ(ledger.Claim(made, taken->GetStart(), lacking), taken->GetEnd());
    // The worker of the cut answer does not take the other one over, nor
    // waits to.
    EXPECT_FALSE(ledger.board.Next(cut, grant));
    EXPECT_EQ(ledger.board.TakeOverWait(cut), 0);
    // The next idle worker takes that one, never the new record's answer.
    ASSERT_TRUE(ledger.board.Next(1, grant));
    EXPECT_TRUE(grant.cut);
    EXPECT_NE(grant.cutToken, made) << "a record made by a take-over was taken over";
    EXPECT_EQ(grant.cutToken, cut == 2 ? 3u : 2u);
    EXPECT_FALSE(ledger.board.Next(grant.cutToken, grant));
}

}  // namespace
}  // namespace downloader
