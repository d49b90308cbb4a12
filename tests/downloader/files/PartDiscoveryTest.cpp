/*
 * Tests how CFileManager plans, finds and repairs the part files of task 0 with three connections.
 * PlanParts divides a total size across the parts, and FindParts matches the files on disk to that
 * plan. It creates missing parts with a header only, moves a fitting part to its own index and
 * routes around a foreign file through a temporary name. Parts of another task or with a bad
 * header are ignored, and nothing they hold is deleted. The fixture writes real part files through
 * CFilePart, so the manager reads genuine headers, and it checks the folder listing afterwards to
 * prove which files were created, renamed or kept.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "downloader/files/CFileManager.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A folder with a manager of task 0 and ConnectionCount 3; helpers write part
// files with real headers.
class PartDiscoveryTest : public ::testing::Test {
  protected:
    // The manager reads this shared config when it plans, so a test can change ConnectionCount
    // later and the next plan follows it.
    void SetUp() override {
        config_ = new CConfig();
        config_->SetConnectionCount(3);
        manager_.SetConfig(config_);
        manager_.SetTaskId(0);
        output_ = dir_.File("o");
    }

    // Writes the data first, then the header. The resulting file holds a 77-byte header followed
    // by the data, as the size and content checks below expect.
    void WritePart(const std::string& name, int64_t offset, int64_t length, int64_t total = 10,
                   int64_t taskId = 0, const std::string& data = std::string()) {
        CFilePart part(dir_.File(name), taskId, false);
        part.SetTotalSize(total);
        part.SetOffset(offset);
        part.SetLength(length);
        WriteFile(dir_.File(name), data);
        part.WriteHeader();
    }

    // Cuts the folder prefix off each path, leaving bare file names in the list's own order.
    std::vector<std::string> Names(const PartList& parts) {
        std::vector<std::string> names;
        for (const auto& part : parts) {
            names.push_back(part->GetPath().substr(dir_.Path().size()));
        }
        return names;
    }

    // Sorted, because the folder listing comes in no fixed order.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        Poco::File(dir_.Path()).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_;
    CFileManager manager_;
    std::string output_;
};

// The output file itself is no part: nothing is returned, and nothing is created or removed.
TEST_F(PartDiscoveryTest, NothingFoundChangesNothing) {
    WriteFile(dir_.File("o"), "other");
    EXPECT_TRUE(manager_.FindParts(output_).empty());
    EXPECT_EQ(Listing(), std::vector<std::string>{"o"});
}

// Offsets 0, 3 and 6 with lengths 3, 3 and 4 cover all 10 bytes, so the three files are taken
// unchanged and no file is added.
TEST_F(PartDiscoveryTest, ContiguousPartsAreReturnedAsTheyAre) {
    WritePart("o.qvpart0_0", 0, 3);
    WritePart("o.qvpart1_0", 3, 3);
    WritePart("o.qvpart2_0", 6, 4);
    const PartList parts = manager_.FindParts(output_);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(manager_.IsContiguous(parts));
    auto names = Names(parts);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"o.qvpart0_0", "o.qvpart1_0", "o.qvpart2_0"}));
    EXPECT_EQ(Listing(), names);
}

// Only part 0 exists, holding 2 of its 3 bytes; the plan for 10 bytes asks for parts at offsets 3
// and 6 as well.
TEST_F(PartDiscoveryTest, MissingPartsAreCreatedWithTheirHeaderOnly) {
    WritePart("o.qvpart0_0", 0, 3, 10, 0, "ab");
    const PartList parts = manager_.FindParts(output_);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Names(parts),
              (std::vector<std::string>{"o.qvpart0_0", "o.qvpart1_0", "o.qvpart2_0"}));
    std::vector<std::pair<int64_t, int64_t>> layout;
    for (const auto& part : parts) {
        layout.emplace_back(part->GetOffset(), part->GetLength());
        EXPECT_EQ(part->GetTotalSize(), 10);
    }
    EXPECT_EQ(layout, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {3, 3}, {6, 4}}));
    // Header plus the two data bytes: the existing part keeps its data.
    EXPECT_EQ(ReadFile(dir_.File("o.qvpart0_0")).size(), 79u);  // kept with its data
    // A created part holds its 77-byte header and no data.
    EXPECT_EQ(ReadFile(dir_.File("o.qvpart1_0")).size(), 77u);
    CFilePart created(dir_.File("o.qvpart2_0"), 0, true);
    EXPECT_TRUE(created.IsHeaderValid());
    EXPECT_EQ(created.GetOffset(), 6);
    EXPECT_EQ(created.GetLength(), 4);
}

// Index 1 holds a file without a valid header, so the part for offset 3 is written elsewhere and
// ends up as o.qvpart3_0.
TEST_F(PartDiscoveryTest, BlockedNameMovesThroughATemporaryNameToAFreeIndex) {
    WritePart("o.qvpart0_0", 0, 3);
    WriteFile(dir_.File("o.qvpart1_0"), "not a part file");
    const PartList parts = manager_.FindParts(output_);
    EXPECT_EQ(Names(parts),
              (std::vector<std::string>{"o.qvpart0_0", "o.qvpart3_0", "o.qvpart2_0"}));
    // The foreign file keeps its content, and its temporary "-3" name is gone once the part has
    // moved on.
    EXPECT_EQ(ReadFile(dir_.File("o.qvpart1_0")), "not a part file");
    EXPECT_FALSE(Poco::File(dir_.File("o.qvpart1_0-3")).exists());
    CFilePart moved(dir_.File("o.qvpart3_0"), 0, true);
    EXPECT_EQ(moved.GetOffset(), 3);
}

// A part at offset 3 stored under index 5 is renamed to index 1 with its data, and index 2 is
// created empty.
TEST_F(PartDiscoveryTest, FittingPartUnderAnotherNameGetsItsCanonicalName) {
    WritePart("o.qvpart0_0", 0, 3);
    WritePart("o.qvpart5_0", 3, 3, 10, 0, "xyz");
    // Offset 7 is none of the planned offsets 0, 3 and 6, so this file is neither used nor
    // removed.
    WritePart("o.qvpart9_0", 7, 3);  // fits no planned offset: left alone
    const PartList parts = manager_.FindParts(output_);
    EXPECT_EQ(Names(parts),
              (std::vector<std::string>{"o.qvpart0_0", "o.qvpart1_0", "o.qvpart2_0"}));
    EXPECT_EQ(ReadFile(dir_.File("o.qvpart1_0")).substr(77), "xyz");
    EXPECT_FALSE(Poco::File(dir_.File("o.qvpart5_0")).exists());
    EXPECT_TRUE(Poco::File(dir_.File("o.qvpart9_0")).exists());
}

// Both files carry task 7 in their header; the name alone does not make a file ours, and neither
// file is deleted.
TEST_F(PartDiscoveryTest, PartsOfAnotherTaskOrWithABadHeaderAreIgnored) {
    WritePart("o.qvpart0_7", 0, 10, 10, 7);
    WritePart("o.qvpart0_0", 0, 10, 10, 7);  // our name, another task's header
    EXPECT_TRUE(manager_.FindPartFiles(output_).empty());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"o.qvpart0_0", "o.qvpart0_7"}));
}

TEST_F(PartDiscoveryTest, ContiguityNeedsAdjacentPartsSpanningTheTotal) {
    auto part = [](int64_t offset, int64_t length, int64_t total) {
        PartPtr p(new CFilePart("", 0, false));
        p->SetOffset(offset);
        p->SetLength(length);
        p->SetTotalSize(total);
        return p;
    };
    // An empty list is never contiguous.
    EXPECT_FALSE(manager_.IsContiguous({}));
    // Bytes 3 to 4 are owned by no part.
    EXPECT_FALSE(manager_.IsContiguous({part(0, 3, 10), part(4, 6, 10)}));
    // Adjacent, but they end at 6 of the total 10.
    EXPECT_FALSE(manager_.IsContiguous({part(0, 3, 10), part(3, 3, 10)}));
    // Order does not matter: the parts are judged by offset, so 0, 3 and 6 chain to 10.
    EXPECT_TRUE(manager_.IsContiguous({part(6, 4, 10), part(0, 3, 10), part(3, 3, 10)}));
}

TEST_F(PartDiscoveryTest, PlanDividesWithTheRemainderOnTheLastPart) {
    // 10 bytes over 3 connections gives 3 each, and the remainder of 1 goes to the last part:
    // lengths 3, 3 and 4.
    const PartsResult plan = manager_.PlanParts(10);
    EXPECT_EQ(plan.code, 0);
    std::vector<std::pair<int64_t, int64_t>> layout;
    for (const auto& part : plan.parts) {
        layout.emplace_back(part->GetOffset(), part->GetLength());
        // A plan names no files; paths are given when parts are found or created.
        EXPECT_TRUE(part->GetPath().empty());
    }
    EXPECT_EQ(layout, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {3, 3}, {6, 4}}));
    config_->SetConnectionCount(0);
    EXPECT_EQ(manager_.PlanParts(10).parts.size(), 1u);  // no division by zero
}

TEST_F(PartDiscoveryTest, FreePartName) {
    const std::string c = dir_.File("o.qvpart1_0");
    // The canonical name is free, so it is returned as it is.
    EXPECT_EQ(manager_.FreePartName(c, "1", 3), c);
    WritePart("o.qvpart1_0", 3, 3);
    // Once a part occupies the canonical name, the result carries a "-" suffix instead.
    EXPECT_EQ(manager_.FreePartName(c, "1", 3), c + "-1");
    WriteFile(c + "-1", "");
    // With "-1" taken as well, the next name offered is "-3".
    EXPECT_EQ(manager_.FreePartName(c, "1", 3), c + "-3");
    WriteFile(c, "not a part file");
    // Replacing the occupant with a foreign file changes nothing: "-3" is still the answer.
    EXPECT_EQ(manager_.FreePartName(c, "1", 3), c + "-3");
}

// A requested name, the files created before the call, and the name expected back.
struct FreeNameCase {
    const char* name;
    std::vector<std::string> existing;
    const char* expected;
};

class FreeOutputNameTest : public ::testing::TestWithParam<FreeNameCase> {};

TEST_P(FreeOutputNameTest, FirstFreeNumberedName) {
    testsupport::TempDir dir;
    for (const auto& name : GetParam().existing) {
        WriteFile(dir.File(name), "x");
    }
    // The same rules reached through the manager's static FreeOutputName: the counter goes before
    // the last dot, a leading dot is no extension, and a name with no dot gets the counter at its
    // end.
    EXPECT_EQ(CFileManager::FreeOutputName(dir.File(GetParam().name)),
              dir.File(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FreeOutputNameTest,
    ::testing::Values(FreeNameCase{"a.zip", {}, "a.zip"},
                      FreeNameCase{"a.zip", {"a.zip"}, "a (1).zip"},
                      FreeNameCase{"a.zip", {"a.zip", "a (1).zip"}, "a (2).zip"},
                      FreeNameCase{"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
                      FreeNameCase{"README", {"README"}, "README (1)"},
                      FreeNameCase{"README", {"README", "README (1)"}, "README (2)"},
                      FreeNameCase{"README", {"README", "README (1)."}, "README (1)"},
                      FreeNameCase{".profile", {".profile"}, ".profile (1)"},
                      FreeNameCase{"a.", {"a."}, "a (1)."},
                      FreeNameCase{"v1.2", {"v1.2"}, "v1 (1).2"}));

}  // namespace
}  // namespace downloader
