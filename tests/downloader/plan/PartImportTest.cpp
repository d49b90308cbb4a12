#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "../writer/WriterDoubles.h"
#include "common/ResultCodes.h"
#include "downloader/files/CFilePart.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/plan/CPartImport.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// 40 bytes served as "f.bin"; a run of 4 connections plans parts of 10.
const std::string kBody = testsupport::PatternBytes(40);

// One part file an earlier run left: its name, its header's values and how
// many of its bytes (taken from kBody at its offset) follow the header.
struct LeftPart {
    std::string name;
    int64_t offset;
    int64_t length;
    int64_t held;
    int64_t total = 40;
    int64_t taskId = 0;
};

struct Record {
    int64_t start;
    int64_t end;
    int64_t current;
    bool operator==(const Record& other) const {
        return std::tie(start, end, current) == std::tie(other.start, other.end, other.current);
    }
};
void PrintTo(const Record& r, std::ostream* os) {
    *os << "[" << r.start << ", " << r.end << ") at " << r.current;
}

struct ImportCase {
    const char* name;
    std::vector<LeftPart> parts;
    int32_t code;
    std::vector<Record> records;
    // What the folder holds afterwards besides the segment file and header.
    std::vector<std::string> kept;
    int64_t failWriteAt = -1;  // a segment file write at this offset fails
};
void PrintTo(const ImportCase& c, std::ostream* os) {
    *os << c.name;
}

// Planning against the scripted HTTP peer with the part files of the row in
// the folder; the segment file's writes go through a FaultyFileSystem.
class PartImportTest : public ::testing::TestWithParam<ImportCase> {
  protected:
    void SetUp() override {
        peer_.Set("/f.bin", testsupport::HttpPeer::Rule::File(kBody).Header("ETag", "\"v1\""));
        config_->SetConnectionCount(4);
        manager_.SetFileSystem(fileSystem_);
    }

    void Leave(const LeftPart& left) {
        const std::string path = dir_.File(left.name);
        CFilePart part(path, left.taskId, false);
        part.SetTotalSize(left.total);
        part.SetOffset(left.offset);
        part.SetLength(left.length);
        ASSERT_EQ(part.WriteHeader(), 0);
        WriteFile(path, ReadFile(path) + kBody.substr(static_cast<size_t>(left.offset),
                                                      static_cast<size_t>(left.held)));
    }

    SplitResult Split(CFileManager& manager) {
        std::string url = peer_.Url("/f.bin");
        RequestHeaders headers;
        return manager.SplitFile(output_, url, 0, dir_.Path(), headers, config_);
    }

    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        Poco::File(dir_.Path()).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<Record> Records(const HeaderPtr& header) {
        std::vector<Record> records;
        for (const SegmentPtr& segment : header->GetSegments()) {
            records.push_back({segment->GetStart(), segment->GetEnd(), segment->GetCurrent()});
        }
        return records;
    }

    testsupport::HttpPeer peer_;
    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_{new CConfig()};
    std::shared_ptr<testing_doubles::FaultyFileSystem> fileSystem_ =
        std::make_shared<testing_doubles::FaultyFileSystem>();
    CFileManager manager_;
    std::string output_;
};

// The segment file and its ledger hold exactly the parts' bytes and
// positions; the part files go, or all stay as they were when the import
// fails.
TEST_P(PartImportTest, LeavesTheirBytesAndPositionsInASegmentFile) {
    const ImportCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> before;
    for (const LeftPart& part : c.parts) {
        Leave(part);
        before.emplace_back(part.name, ReadFile(dir_.File(part.name)));
    }
    fileSystem_->FailWriteAt(c.failWriteAt, ENOSPC);

    const SplitResult result = Split(manager_);

    ASSERT_EQ(result.code, c.code) << manager_.GetPlanFailure();
    std::vector<std::string> expected = c.kept;
    if (c.code < 0) {
        const std::string& failure = manager_.GetPlanFailure();
        EXPECT_NE(failure.find(dir_.File("f.bin.qvsegment_0")), std::string::npos) << failure;
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(ReadFile(dir_.File(name)), bytes) << name;
        }
    } else {
        expected.insert(expected.end(), {"f.bin.qvsegment_0", "f.bin.qvsegment_0_header"});
        EXPECT_EQ(result.header->GetValidator(), "\"v1\"");
        EXPECT_EQ(Records(result.header), c.records);
        const std::string segment = ReadFile(dir_.File("f.bin.qvsegment_0"));
        ASSERT_EQ(segment.size(), kBody.size());
        for (const Record& r : c.records) {
            const auto from = static_cast<size_t>(r.start);
            const auto length =
                static_cast<size_t>(std::max<int64_t>(r.current, r.start) - r.start);
            EXPECT_EQ(segment.substr(from, length), kBody.substr(from, length)) << r.start;
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PartImportTest,
    ::testing::ValuesIn(std::vector<ImportCase>{
        {"Complete",
         {{"f.bin.qvpart0_0", 0, 10, 10},
          {"f.bin.qvpart1_0", 10, 10, 10},
          {"f.bin.qvpart2_0", 20, 10, 10},
          {"f.bin.qvpart3_0", 30, 10, 10}},
         common::kResumed,
         {{0, 10, 10}, {10, 20, 20}, {20, 30, 30}, {30, 40, 40}},
         {}},
        {"PartlyWrittenUnderOtherNames",
         {{"f.bin.qvpart2_0", 0, 10, 3},
          {"f.bin.qvpart0_0", 10, 10, 0},
          {"f.bin.qvpart7_0", 20, 10, 10},
          {"f.bin.qvpart1_0", 30, 10, 9}},
         common::kResumed,
         {{0, 10, 3}, {10, 20, 10}, {20, 30, 30}, {30, 40, 39}},
         {}},
        // The missing part is planned anew, with nothing written.
        {"Gap",
         {{"f.bin.qvpart0_0", 0, 10, 10},
          {"f.bin.qvpart1_0", 10, 10, 5},
          {"f.bin.qvpart3_0", 30, 10, 10}},
         common::kResumed,
         {{0, 10, 10}, {10, 20, 15}, {20, 30, 20}, {30, 40, 40}},
         {}},
        // Parts of a run of 2 and 3 connections found by a run of 4: each
        // part keeps the bytes it holds, the lower one first.
        {"Overlapping",
         {{"f.bin.qvpart0_0", 0, 20, 4},
          {"f.bin.qvpart1_0", 10, 10, 10},
          {"f.bin.qvpart2_0", 20, 14, 12},
          {"f.bin.qvpart3_0", 30, 10, 6}},
         common::kResumed,
         {{0, 10, 4}, {10, 20, 20}, {20, 32, 32}, {32, 40, 36}},
         {}},
        // Another task's part is not ours: left alone, a new split follows.
        {"AnotherTask",
         {{"f.bin.qvpart0_7", 0, 40, 40, 40, 7}},
         0,
         {{0, 10, -1}, {10, 20, -1}, {20, 30, -1}, {30, 40, -1}},
         {"f.bin.qvpart0_7"}},
        // Parts of another version of the file are removed, not imported.
        {"AnotherSize",
         {{"f.bin.qvpart0_0", 0, 15, 15, 30}, {"f.bin.qvpart1_0", 15, 15, 15, 30}},
         0,
         {{0, 10, -1}, {10, 20, -1}, {20, 30, -1}, {30, 40, -1}},
         {}},
        {"WriteFails",
         {{"f.bin.qvpart0_0", 0, 10, 10},
          {"f.bin.qvpart1_0", 10, 10, 10},
          {"f.bin.qvpart2_0", 20, 10, 10},
          {"f.bin.qvpart3_0", 30, 10, 10}},
         common::kPartImportFailed,
         {},
         {"f.bin.qvpart0_0", "f.bin.qvpart1_0", "f.bin.qvpart2_0", "f.bin.qvpart3_0"},
         20},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Where parts leave gaps or overlap, the records still follow each other
// from 0 to the end, and none claims a byte its part does not hold.
TEST(PartPlacementTest, RecordsCoverTheFileAndClaimOnlyHeldBytes) {
    auto part = [](int64_t offset, int64_t length) {
        PartPtr p(new CFilePart("p" + std::to_string(offset), 0, false));
        p->SetOffset(offset);
        p->SetLength(length);
        return p;
    };
    struct Row {
        const char* name;
        PartList parts;
        std::vector<int64_t> held;
        std::vector<Record> records;
    };
    const std::vector<Row> rows = {
        {"GapsGoToTheLowerRecord",
         {part(5, 5), part(20, 10)},
         {5, 10},
         {{0, 5, 0}, {5, 20, 10}, {20, 40, 30}}},
        {"ContainedPartAddsWhatTheOuterLacks",
         {part(0, 40), part(10, 10)},
         {3, 10},
         {{0, 10, 3}, {10, 40, 20}}},
        {"SameOffsetTwice",
         {part(0, 20), part(0, 20), part(20, 20)},
         {8, 2, 0},
         {{0, 8, 8}, {8, 20, 8}, {20, 40, 20}}},
        {"PastTheEndIsCut", {part(0, 30), part(30, 50)}, {30, 50}, {{0, 30, 30}, {30, 40, 40}}},
        {"ContainedPartWithNothingNewIsDropped",
         {part(0, 20), part(10, 10), part(20, 20)},
         {20, 10, 0},
         {{0, 20, 20}, {20, 40, 20}}},
        {"MoreBytesThanTheLength",
         {part(0, 20), part(20, 20)},
         {25, 0},
         {{0, 20, 20}, {20, 40, 20}}},
    };
    for (const Row& row : rows) {
        std::vector<Record> records;
        for (const CPartImport::Placement& p : CPartImport::Place(row.parts, row.held, 40)) {
            records.push_back({p.record.start, p.record.end, p.record.current});
            if (p.part) {
                EXPECT_LE(p.part->GetOffset(), p.record.start) << row.name;
            }
        }
        EXPECT_EQ(records, row.records) << row.name;
    }
}

// An import published before its part files could all be removed: a later
// start resumes the ledger (the bytes are in the segment file) and removes
// what is left of the parts.
TEST_F(PartImportTest, LeftoverPartsOfAPublishedImportGo) {
    Leave({"f.bin.qvpart0_0", 0, 20, 20});
    Leave({"f.bin.qvpart1_0", 20, 20, 5});
    const std::string stale = ReadFile(dir_.File("f.bin.qvpart1_0"));
    {
        CFileManager first;
        ASSERT_EQ(Split(first).code, common::kResumed) << first.GetPlanFailure();
    }
    WriteFile(dir_.File("f.bin.qvpart1_0"), stale);  // its removal was cut off
    const SplitResult again = Split(manager_);
    ASSERT_EQ(again.code, common::kResumed) << manager_.GetPlanFailure();
    EXPECT_EQ(Records(again.header), (std::vector<Record>{{0, 20, 20}, {20, 40, 25}}));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"f.bin.qvsegment_0", "f.bin.qvsegment_0_header"}));
}

// An import cut off before its ledger got its name (a staged header and a
// segment file left): a later start imports the parts again.
TEST_F(PartImportTest, AnImportCutShortIsDoneAgain) {
    Leave({"f.bin.qvpart0_0", 0, 40, 17});
    WriteFile(dir_.File("f.bin.qvsegment_0"), "half");
    WriteFile(dir_.File("f.bin.qvsegment_0_header.new"), "staged");
    const SplitResult result = Split(manager_);
    ASSERT_EQ(result.code, common::kResumed) << manager_.GetPlanFailure();
    EXPECT_EQ(Records(result.header), (std::vector<Record>{{0, 40, 17}}));
    EXPECT_EQ(ReadFile(dir_.File("f.bin.qvsegment_0")).substr(0, 17), kBody.substr(0, 17));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"f.bin.qvsegment_0", "f.bin.qvsegment_0_header"}));
}

}  // namespace
}  // namespace downloader
