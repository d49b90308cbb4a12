/*
 * Tests CFilePart's header, a fixed-width text in front of a part file's data holding total size,
 * offset, length and task id. Values go in through setters and come back out as text from
 * FormatHeader or on disk from WriteHeader. Constructing with the read flag parses the file at
 * once; otherwise ReadHeader does it later. A malformed header is refused with -1002 and leaves
 * the values already set.
 */
#include "downloader/files/CFilePart.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Fixed layout: ffs, st with 19 digits (1000), os with 19 digits (0), clt with 19 digits (500),
// tid with 4 digits (7), then ffe, for 3 + 21 + 21 + 22 + 7 + 3 = 77 bytes.
const std::string kExample =
    "ffsst0000000000000001000os0000000000000000000clt0000000000000000500tid0007ffe";

PartPtr MakePart(const std::string& path, int64_t total, int64_t offset, int64_t length,
                 int64_t taskId) {
    // false skips reading at construction; the bad-header cases below call ReadHeader themselves.
    PartPtr part(new CFilePart(path, taskId, false));
    part->SetTotalSize(total);
    part->SetOffset(offset);
    part->SetLength(length);
    return part;
}

TEST(CFilePartTest, WritesTheExactHeaderOfANewFile) {
    testsupport::TempDir dir;
    auto part = MakePart(dir.File("o.qvpart0_7"), 1000, 0, 500, 7);
    EXPECT_EQ(part->GetHeaderLength(), 77);
    EXPECT_EQ(part->WriteHeader(), 0);
    const std::string bytes = ReadFile(dir.File("o.qvpart0_7"));
    EXPECT_EQ(bytes.size(), 77u);
    EXPECT_EQ(bytes, kExample);
}

TEST(CFilePartTest, HeaderGoesInFrontOfExistingContent) {
    testsupport::TempDir dir;
    WriteFile(dir.File("p"), "data");
    MakePart(dir.File("p"), 1000, 0, 500, 7)->WriteHeader();
    // The header is inserted before the existing bytes; the data is not overwritten.
    EXPECT_EQ(ReadFile(dir.File("p")), kExample + "data");
}

TEST(CFilePartTest, NegativeAndWideValuesAreWrittenInFull) {
    const auto unknown = MakePart("x", -1, 0, -1, 0);
    // A negative value keeps the 19-character width as a sign and 18 digits, as in
    // -000000000000000001.
    EXPECT_EQ(unknown->FormatHeader(),
              "ffsst-000000000000000001os0000000000000000000clt-000000000000000001tid0000ffe");
    // Task id 12345 is one digit wider than its 4-digit field and is written in full, so the
    // header grows to 78 bytes.
    EXPECT_EQ(MakePart("x", 1, 0, 1, 12345)->FormatHeader().size(), 78u);
}

class CFilePartRoundTrip : public ::testing::TestWithParam<int64_t> {};

TEST_P(CFilePartRoundTrip, RestoresTheFourValues) {
    testsupport::TempDir dir;
    WriteFile(dir.File("p"), kExample + "payload");
    // The filter is the expected task id; -1 accepts any, and 7 matches the header.
    CFilePart part(dir.File("p"), GetParam(), true);
    EXPECT_TRUE(part.IsHeaderValid());
    EXPECT_EQ(part.GetTotalSize(), 1000);
    EXPECT_EQ(part.GetOffset(), 0);
    EXPECT_EQ(part.GetLength(), 500);
    EXPECT_EQ(part.GetTaskId(), 7);
    EXPECT_EQ(part.ReadHeader(), 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, CFilePartRoundTrip, ::testing::Values(7, -1));

struct BadHeader {
    const char* name;
    std::string bytes;
    int64_t filter;
};

class CFilePartBadHeader : public ::testing::TestWithParam<BadHeader> {};

TEST_P(CFilePartBadHeader, IsRefusedAndKeepsTheValues) {
    testsupport::TempDir dir;
    WriteFile(dir.File("p"), GetParam().bytes);
    CFilePart part(dir.File("p"), GetParam().filter, false);
    part.SetOffset(42);
    // Each bad header is refused with -1002, while the offset set just before stays 42.
    EXPECT_EQ(part.ReadHeader(), -1002);
    EXPECT_FALSE(part.IsHeaderValid());
    EXPECT_EQ(part.GetOffset(), 42);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CFilePartBadHeader,
    ::testing::Values(
        BadHeader{"WrongTaskId", kExample, 8}, BadHeader{"ShortFile", kExample.substr(0, 76), 7},
        BadHeader{"OnlyMarker", "ffsst", -1}, BadHeader{"Empty", "", -1},
        BadHeader{"NegativeNumber",
                  "ffsst-000000000000000001os0000000000000000000clt0000000000000000500tid0007ffe",
                  -1},
        BadHeader{"WideTaskId",
                  "ffsst0000000000000001000os0000000000000000000clt0000000000000000500tid12345ffe",
                  -1},
        BadHeader{"OtherText", std::string(77, 'x'), -1},
        BadHeader{"TaskIdFilterNotMatched", kExample, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CFilePartTest, MissingFileThrowsWhenRead) {
    testsupport::TempDir dir;
    // Reading at construction makes a missing file throw from the constructor itself.
    EXPECT_THROW(CFilePart(dir.File("none"), 0, true), Poco::FileException);
}

TEST(CFilePartTest, SortsByOffset) {
    const auto a = MakePart("a", 10, 3, 3, 0);
    const auto b = MakePart("b", 10, 0, 3, 0);
    // Ordering is strict by offset, so a part is never before itself.
    EXPECT_TRUE(b->IsBefore(*a));
    EXPECT_FALSE(a->IsBefore(*b));
    EXPECT_FALSE(a->IsBefore(*a));
}

}  // namespace
}  // namespace downloader
