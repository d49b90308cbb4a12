#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using Record = std::tuple<int64_t, int64_t, int64_t>;  // start, end, current

constexpr std::size_t kCountAt = 2060;
constexpr std::size_t kRecordsAt = 2064;

template <typename T>
void Put(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(&bytes[offset], &value, sizeof value);
}

// The records as the header holds them, in file order.
std::vector<Record> Records(const HeaderPtr& header) {
    std::vector<Record> records;
    for (const auto& segment : header->GetSegments()) {
        records.emplace_back(segment->GetStart(), segment->GetEnd(), segment->GetCurrent());
    }
    return records;
}

// Bytes of a header as it was made before ranges could be split: the fixed
// part, exactly `records.size()` records and one zero byte.
std::string OldHeaderBytes(const std::string& segmentPath, const std::vector<Record>& records) {
    std::string bytes(kRecordsAt + 24 * records.size() + 1, '\0');
    Put<int32_t>(bytes, 0, 1);
    for (std::size_t i = 0; i < segmentPath.size(); ++i) {
        bytes[12 + 2 * i] = segmentPath[i];
    }
    Put<int32_t>(bytes, kCountAt, static_cast<int32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        Put<int64_t>(bytes, kRecordsAt + 24 * i, std::get<0>(records[i]));
        Put<int64_t>(bytes, kRecordsAt + 24 * i + 8, std::get<1>(records[i]));
        Put<int64_t>(bytes, kRecordsAt + 24 * i + 16, std::get<2>(records[i]));
    }
    return bytes;
}

// Every byte of [0, size) is owned by exactly one record, and no record
// counts more than its own range.
void ExpectOwnedOnce(const std::vector<Record>& records, int64_t size) {
    std::vector<Record> sorted = records;
    std::sort(sorted.begin(), sorted.end());
    int64_t expected = 0;
    for (const auto& [start, end, current] : sorted) {
        EXPECT_EQ(start, expected) << "a hole or an overlap before " << start;
        EXPECT_LE(start, end);
        if (current != -1) {
            EXPECT_GE(current, start);
            EXPECT_LE(current, end);
        }
        expected = end;
    }
    EXPECT_EQ(expected, size);
}

TEST(SegmentSplitTest, AddRecordStoresTheRecordBeforeTheCount) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 2, 200), 0);
    const SegmentPtr added = header->AddRecord(150, 200);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetIndex(), 2);
    EXPECT_EQ(header->GetSegmentCount(), 3);
    const std::string bytes = ReadFile(dir.File("s_header"));
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + kCountAt, sizeof count);
    EXPECT_EQ(count, 3);
    int64_t fields[3];
    std::memcpy(fields, bytes.data() + kRecordsAt + 2 * 24, sizeof fields);
    EXPECT_EQ(Record(fields[0], fields[1], fields[2]), Record(150, 200, -1));
}

TEST(SegmentSplitTest, NoRecordBeyondTheCapacity) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    const int32_t full = CFileSegmentHeader::kReservedRecords;
    ASSERT_EQ(header->Create(true, 0, full, 100000), 0);
    EXPECT_EQ(header->GetCapacity(), full);
    EXPECT_FALSE(header->AddRecord(10, 20));
    EXPECT_EQ(header->GetSegmentCount(), full);
}

TEST(SegmentSplitTest, ShrinkNeverGoesBelowWhatIsWritten) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 2, 200), 0);
    const SegmentPtr segment = header->GetSegments().front();
    ASSERT_TRUE(segment->Advance(0, 40));
    EXPECT_EQ(segment->ShrinkEnd(80), 80);
    EXPECT_EQ(segment->ShrinkEnd(90), 80) << "an end never grows";
    // A write that reaches past the new end counts only up to it.
    EXPECT_TRUE(segment->Advance(40, 50));
    EXPECT_EQ(segment->GetCurrent(), 80);
    EXPECT_TRUE(segment->IsComplete());

    const SegmentPtr other = header->GetSegments()[1];
    ASSERT_TRUE(other->Advance(100, 40));
    EXPECT_EQ(other->ShrinkEnd(120), 140) << "written bytes stay inside the range";
    EXPECT_EQ(other->GetEnd(), 140);
}

// A run killed at each step of a split: the header file as it is on disk
// after that step, opened by the next run.
struct CrashCase {
    const char* name;
    // Records in file order as they are on disk at the crash.
    std::vector<Record> onDisk;
    // What the next run finds after reconciling, in file order.
    std::vector<Record> loaded;
};

class SplitCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(SplitCrashTest, ResumesWithEveryByteOwnedOnce) {
    testsupport::TempDir dir;
    const std::string path = dir.File("s");
    std::string bytes = OldHeaderBytes(path, GetParam().onDisk);
    // Room behind the records, as a header made now has.
    bytes.resize(kRecordsAt + 24 * CFileSegmentHeader::kReservedRecords + 1, '\0');
    WriteFile(path + "_header", bytes);
    auto header = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(header->Open(true, 0, 2, 200), 0);
    EXPECT_EQ(Records(header), GetParam().loaded);
    ExpectOwnedOnce(Records(header), 200);
    // The reconciled records are on disk, not only in memory.
    header->Close();
    auto again = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(again->Open(true, 0, 2, 200), 0);
    EXPECT_EQ(Records(again), GetParam().loaded);
}

// Record 1 ([100, 200), 130 written) is split at 165.
INSTANTIATE_TEST_SUITE_P(Steps, SplitCrashTest,
                         ::testing::Values(
                             // The new record's fields are stored, the count is not: a spare slot.
                             CrashCase{"BeforeTheCount",
                                       {{0, 100, 100}, {100, 200, 130}},
                                       {{0, 100, 100}, {100, 200, 130}}},
                             // Counted, the old end not moved yet: both own [165, 200).
                             CrashCase{"BeforeTheShrink",
                                       {{0, 100, 100}, {100, 200, 130}, {165, 200, -1}},
                                       {{0, 100, 100}, {100, 165, 130}, {165, 200, -1}}},
                             CrashCase{"AfterTheShrink",
                                       {{0, 100, 100}, {100, 165, 130}, {165, 200, -1}},
                                       {{0, 100, 100}, {100, 165, 130}, {165, 200, -1}}},
                             // The new record had written some of its range already.
                             CrashCase{"NewRecordWrote",
                                       {{0, 100, 100}, {100, 200, 130}, {165, 200, 180}},
                                       {{0, 100, 100}, {100, 165, 130}, {165, 200, 180}}},
                             // Only a damaged file has the old record written past the split:
                             // those bytes stay the old record's, the new one starts after them.
                             CrashCase{"OldRecordWrotePastTheSplit",
                                       {{0, 100, 100}, {100, 200, 170}, {165, 200, -1}},
                                       {{0, 100, 100}, {100, 170, 170}, {170, 200, -1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentSplitTest, HeaderFromBeforeSplitsResumesAndGainsRoom) {
    testsupport::TempDir dir;
    const std::string path = dir.File("s");
    const std::vector<Record> records = {{0, 50, 20}, {50, 100, -1}};
    WriteFile(path + "_header", OldHeaderBytes(path, records));
    auto header = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(header->Open(true, 0, 2, 100), 0);
    EXPECT_EQ(Records(header), records);
    EXPECT_EQ(header->GetCapacity(), CFileSegmentHeader::kReservedRecords);
    EXPECT_EQ(Poco::File(path + "_header").getSize(),
              kRecordsAt + 24u * CFileSegmentHeader::kReservedRecords + 1u);

    // The room is usable: a split there survives a reopen.
    const SegmentPtr added = header->AddRecord(75, 100);
    ASSERT_TRUE(added);
    header->GetSegments()[1]->ShrinkEnd(75);
    header->Close();
    auto again = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(again->Open(true, 0, 2, 100), 0);
    EXPECT_EQ(Records(again), (std::vector<Record>{{0, 50, 20}, {50, 75, -1}, {75, 100, -1}}));
}

}  // namespace
}  // namespace downloader
