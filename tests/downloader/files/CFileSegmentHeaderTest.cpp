/*
 * Tests the on-disk segment header that keeps, for one target file, a format marker, a task id,
 * the target path as UTF-16LE, a segment count and one start, end and current record of three
 * int64 values per segment. Create lays out a fresh file and splits the size among the segments,
 * Open reads and validates an existing file, and Close ends the object's hold on it. The segment
 * objects returned by GetSegments change progress in place, so reopen tests write through one
 * object or process and read back through a fresh one. CheckSegmentHeaderBytes is tried on raw
 * damaged buffers and gives the same -10616 that Open gives for them.
 */
#include "downloader/files/CFileSegmentHeader.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <tuple>

#include "common/ResultCodes.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

template <typename T>
void Put(std::string& bytes, std::size_t offset, T value) {
    // Copies the value's bytes in the host's byte order; offset plus sizeof value must lie inside
    // bytes.
    std::memcpy(&bytes[offset], &value, sizeof value);
}

// Flattens each segment into a (start, end, current) tuple so that a whole layout compares in one
// EXPECT_EQ.
std::vector<std::tuple<int64_t, int64_t, int64_t>> Records(const HeaderPtr& header) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> records;
    for (const auto& segment : header->GetSegments()) {
        records.emplace_back(segment->GetStart(), segment->GetEnd(), segment->GetCurrent());
    }
    return records;
}

TEST(CFileSegmentHeaderTest, NewFileHasTheExactBytes) {
    testsupport::TempDir dir;
    const std::string path = dir.File("s");
    auto header = CFileSegmentHeader::New(path, 5);
    // Two segments over size 10 give records [0,5) and [5,10), each with current -1 until
    // something is written.
    ASSERT_EQ(header->Create(true, 5, 2, 10), 0);
    EXPECT_TRUE(header->IsOpen());
    EXPECT_EQ(header->GetHeaderPath(), path + "_header");
    header->Close();

    // Two records, then zero spare slots up to the reserved room, then the
    // closing zero byte.
    std::string expected(2064 + CFileSegmentHeader::kReservedRecords * 24 + 1, '\0');
    // Layout traced: int32 marker 1 at 0, int64 task id at 4, path from 12 in two-byte units up to
    // 2060, int32 count at 2060, then 24-byte records of start, end and current from 2064.
    Put<int32_t>(expected, 0, 1);
    Put<int64_t>(expected, 4, 5);
    for (std::size_t i = 0; i < path.size(); ++i) {
        expected[12 + 2 * i] = path[i];  // ASCII: low byte of each UTF-16LE unit
    }
    Put<int32_t>(expected, 2060, 2);
    Put<int64_t>(expected, 2064, 0);
    Put<int64_t>(expected, 2072, 5);
    Put<int64_t>(expected, 2080, -1);
    Put<int64_t>(expected, 2088, 5);
    Put<int64_t>(expected, 2096, 10);
    Put<int64_t>(expected, 2104, -1);
    EXPECT_EQ(ReadFile(path + "_header"), expected);
}

TEST(CFileSegmentHeaderTest, NonAsciiPathIsStoredAsUtf16) {
    testsupport::TempDir dir;
    const std::string path = dir.File("\xC3\xA9t\xC3\xA9");  // "été"
    auto header = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(header->Create(true, 0, 1, 1), 0);
    header->Close();
    const std::string bytes = ReadFile(path + "_header");
    // Skips the directory prefix at two bytes per character; the eight bytes checked are the three
    // name characters and the zero terminator unit.
    const std::size_t at = 12 + 2 * dir.Path().size();
    EXPECT_EQ(bytes.substr(at, 8), std::string("\xE9\x00t\x00\xE9\x00\x00\x00", 8));
    auto reopened = CFileSegmentHeader::New(path, 0);
    ASSERT_EQ(reopened->Open(true, 0, 1, 1), 0);
    // Open turns the stored units back into the same UTF-8 path string.
    EXPECT_EQ(reopened->GetPath(), path);
}

struct DivisionCase {
    int64_t size;
    int32_t count;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> records;
};

class SegmentDivisionTest : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(SegmentDivisionTest, RemainderGoesToTheLastSegment) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    // With size 10 and count 3 each segment gets 10 / 3 = 3 bytes and the last one runs to the
    // size, so it ends at 10 rather than 9; with size 2 every share is 0 and the last segment
    // holds both bytes.
    ASSERT_EQ(header->Create(true, 0, GetParam().count, GetParam().size), 0);
    EXPECT_EQ(Records(header), GetParam().records);
    // The file size does not grow with the count: three segments still fit inside the reserved
    // slots.
    EXPECT_EQ(Poco::File(dir.File("s_header")).getSize(),
              2064u + 24u * CFileSegmentHeader::kReservedRecords + 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SegmentDivisionTest,
    ::testing::Values(DivisionCase{10, 3, {{0, 3, -1}, {3, 6, -1}, {6, 10, -1}}},
                      DivisionCase{9, 3, {{0, 3, -1}, {3, 6, -1}, {6, 9, -1}}},
                      DivisionCase{2, 3, {{0, 0, -1}, {0, 0, -1}, {0, 2, -1}}},
                      DivisionCase{7, 1, {{0, 7, -1}}}));

TEST(CFileSegmentHeaderTest, OneSegmentFileHoldsTheReservedSlots) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    // Created with the flag false, the file still reserves kReservedRecords slots, and the
    // capacity reports that number rather than the one segment in use.
    ASSERT_EQ(header->Create(false, 0, 1, 100), 0);
    EXPECT_EQ(Poco::File(dir.File("s_header")).getSize(),
              2064u + 24u * CFileSegmentHeader::kReservedRecords + 1u);
    EXPECT_EQ(header->GetCapacity(), CFileSegmentHeader::kReservedRecords);
}

TEST(CFileSegmentHeaderTest, CheckComplete) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 2, 10), 0);
    auto result = header->CheckComplete();
    EXPECT_EQ(result.GetCode(), 10608);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "Download not complete");
    // Segment 0 is [0,5), so 5 bytes from 0 complete it, while segment 1 [5,10) has nothing yet.
    header->GetSegments()[0]->Advance(0, 5);
    EXPECT_EQ(header->CheckComplete().GetCode(), 10608);
    // Current reaches 9, one short of the end 10, so the download is still incomplete.
    header->GetSegments()[1]->Advance(5, 4);
    EXPECT_EQ(header->CheckComplete().GetCode(), 10608);
    // The last byte moves current to 10 and every segment is now complete.
    header->GetSegments()[1]->Advance(9, 1);
    result = header->CheckComplete();
    EXPECT_EQ(result.GetCode(), 0);
    ASSERT_EQ(result.GetItems().size(), 1u);
    EXPECT_EQ(result.GetItems()[0]->GetCode(), 0);
    EXPECT_EQ(result.GetItems()[0]->GetMessage(), "File Completed");
}

TEST(CFileSegmentHeaderTest, EmptySegmentsCountAsComplete) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 3, 2), 0);
    // Size 2 over three segments leaves segments 0 and 1 as [0,0); they count as complete while
    // current is still -1, so only segment 2 decides the result.
    EXPECT_TRUE(header->GetSegments()[0]->IsComplete());
    EXPECT_EQ(header->CheckComplete().GetCode(), 10608);
    header->GetSegments()[2]->Advance(0, 2);
    EXPECT_EQ(header->CheckComplete().GetCode(), 0);
}

// The writing happens in a child process that ends; a fresh object in this
// process then reads what the file holds.
class ReopenTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReopenTest, ProgressSurvivesTheProcess) {
    const bool finish = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.File("s.qvsegment_3");
    // fork gives the child its own copy of the process, so nothing the child's objects hold in
    // memory can reach the reader below.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto header = CFileSegmentHeader::New(path, 3);
        // Create's failure is carried out through the exit status, since a gtest assertion in the
        // child would not reach the parent.
        int status = header->Create(true, 3, 2, 10) == 0 ? 0 : 1;
        auto segments = header->GetSegments();
        segments[0]->Advance(0, 5);
        // With finish, segment 1 [5,10) gets all five bytes and ends at 10; otherwise two bytes
        // leave current at 7.
        segments[1]->Advance(5, finish ? 5 : 2);
        header->Close();
        // _exit ends the child without running atexit handlers or flushing the stdio buffers
        // copied from the test runner.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fails when the child's Create did not return 0 or the child did not exit normally.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto header = CFileSegmentHeader::New(path, 3);
    EXPECT_TRUE(header->Exists());
    ASSERT_EQ(header->Open(true, 3, 2, 10), 0);
    EXPECT_EQ(header->GetTaskId(), 3);
    EXPECT_EQ(header->GetSegmentCount(), 2);
    EXPECT_EQ(header->GetPath(), path);
    using Record = std::tuple<int64_t, int64_t, int64_t>;
    // Segment 0 was written from 0 for 5 bytes, so its current is 5 = end; segment 1 shows 10 or 7
    // as traced in the child.
    EXPECT_EQ(Records(header), (std::vector<Record>{{0, 5, 5}, {5, 10, finish ? 10 : 7}}));
    EXPECT_EQ(header->CheckComplete().GetCode(), finish ? 0 : 10608);
}

INSTANTIATE_TEST_SUITE_P(Progress, ReopenTest, ::testing::Bool());

TEST(CFileSegmentHeaderTest, OpenOfAMissingFileIsLocked) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    EXPECT_FALSE(header->Exists());
    EXPECT_EQ(header->Open(true, 0, 1, 1), -1007);
    EXPECT_FALSE(header->IsOpen());
    EXPECT_TRUE(header->GetSegments().empty());
}

TEST(CFileSegmentHeaderTest, FormatMarkerOtherThanOneIsRefused) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    // Any marker other than 1 is refused by both Create and Open with -10613, and the header file
    // is never created.
    header->SetFormat(2);
    EXPECT_EQ(header->Create(true, 0, 1, 1), -10613);
    EXPECT_EQ(header->Open(true, 0, 1, 1), -10613);
    EXPECT_FALSE(Poco::File(dir.File("s_header")).exists());
}

TEST(CFileSegmentHeaderTest, PathLongerThanTheFieldIsRefused) {
    testsupport::TempDir dir;
    // The path is padded with 'a' to exactly 1024 characters, which fills all 1024 two-byte units
    // between 12 and 2060 and leaves none for the zero terminator, so Create refuses it with
    // -10617 and writes no file.
    const std::string tooLong = dir.Path() + std::string(1024 - dir.Path().size(), 'a');
    auto header = CFileSegmentHeader::New(tooLong, 0);
    EXPECT_EQ(header->Create(true, 0, 1, 1), -10617);
    EXPECT_FALSE(header->IsOpen());
    EXPECT_FALSE(header->Exists());
}

// A valid 2-segment header with one field spoiled.
std::string ValidBytes() {
    // 2064 fixed bytes, two zeroed 24-byte records and the closing zero byte make 2113 bytes, with
    // marker 1, path "s" followed by zero units, and count 2.
    std::string bytes(2064 + 2 * 24 + 1, '\0');
    Put<int32_t>(bytes, 0, 1);
    bytes[12] = 's';
    Put<int32_t>(bytes, 2060, 2);
    return bytes;
}

struct DamageCase {
    const char* name;
    std::string bytes;
};

std::vector<DamageCase> DamageCases() {
    std::string countZero = ValidBytes();
    Put<int32_t>(countZero, 2060, 0);
    std::string countNegative = ValidBytes();
    Put<int32_t>(countNegative, 2060, -1);
    std::string countTooBig = ValidBytes();
    // Three records need 2064 + 72 = 2136 bytes, but the file holds only 2113.
    Put<int32_t>(countTooBig, 2060, 3);
    std::string countHuge = ValidBytes();
    // 24 times this count is beyond any file here and beyond the int32 range.
    Put<int32_t>(countHuge, 2060, 0x7fffffff);
    std::string markerDamaged = ValidBytes();
    // ~1 is -2, which is not the marker 1.
    Put<int32_t>(markerDamaged, 0, ~1);
    std::string noTerminator = ValidBytes();
    // Puts 'a' in the low byte of every unit of the path field, so no zero unit ends the path
    // inside it.
    for (std::size_t i = 12; i < 2060; i += 2) {
        noTerminator[i] = 'a';
    }
    // The first three cases cut the bytes to nothing, to one byte short of the count field's end,
    // and to exactly the fixed part with no record bytes.
    return {{"Empty", ""},
            {"ShorterThanTheFixedPart", ValidBytes().substr(0, 2063)},
            {"NoRoomForRecords", ValidBytes().substr(0, 2064)},
            {"CountZero", countZero},
            {"CountNegative", countNegative},
            {"CountBeyondTheFile", countTooBig},
            {"CountHuge", countHuge},
            {"PathWithoutTerminator", noTerminator},
            {"MarkerDamaged", markerDamaged}};
}

class DamagedHeaderTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHeaderTest, IsRejectedWithoutReadingPastTheEnd) {
    testsupport::TempDir dir;
    WriteFile(dir.File("s_header"), GetParam().bytes);
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    EXPECT_EQ(header->Open(true, 0, 2, 10), -10616);
    EXPECT_FALSE(header->IsOpen());
    EXPECT_TRUE(header->GetSegments().empty());
    // Nothing of the refused bytes stays behind: a new ledger takes its place.
    EXPECT_EQ(header->Create(true, 0, 2, 10), 0);
    EXPECT_EQ(header->GetSegmentCount(), 2);
    // The bytes alone, on the heap of their exact size (AddressSanitizer
    // catches a read past them).
    const std::string& bytes = GetParam().bytes;
    // An empty case still gets a one-byte buffer, while the checker is told its size is 0.
    std::unique_ptr<char[]> copy(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The sentinel -7 must survive: the count is written only when the bytes pass.
    int32_t count = -7;
    EXPECT_EQ(CheckSegmentHeaderBytes(copy.get(), bytes.size(), &count), -10616);
    EXPECT_EQ(count, -7);
}

// Each instance is named after its case, so a failure shows which damage was not refused.
INSTANTIATE_TEST_SUITE_P(Files, DamagedHeaderTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CFileSegmentHeaderTest, ValidBytesPassTheCheck) {
    const std::string bytes = ValidBytes();
    int32_t count = 0;
    EXPECT_EQ(CheckSegmentHeaderBytes(bytes.data(), bytes.size(), &count), 0);
    EXPECT_EQ(count, 2);
    // The closing zero byte may be missing, but cutting one more byte shortens the last record and
    // is refused.
    EXPECT_EQ(CheckSegmentHeaderBytes(bytes.data(), bytes.size() - 1, &count), 0);
    EXPECT_EQ(CheckSegmentHeaderBytes(bytes.data(), bytes.size() - 2, &count), -10616);
}

}  // namespace
}  // namespace downloader

namespace downloader {
namespace {

TEST(CFileSegmentHeaderTest, AHeaderNamingAnotherFileIsDamaged) {
    testsupport::TempDir dir;
    auto original = CFileSegmentHeader::New(dir.File("a.bin.qvsegment_0"), 0);
    ASSERT_EQ(original->Create(true, 0, 2, 100), 0);
    original->Close();
    // The same bytes beside another segment file: its records are not ours.
    WriteFile(dir.File("b.bin.qvsegment_0_header"), ReadFile(dir.File("a.bin.qvsegment_0_header")));
    auto moved = CFileSegmentHeader::New(dir.File("b.bin.qvsegment_0"), 0);
    // The copied header names a.bin's segment file rather than b.bin's, so Open refuses it with
    // kHeaderDamaged.
    EXPECT_EQ(moved->Open(true, 0, 2, 100), common::kHeaderDamaged);
    EXPECT_FALSE(moved->IsOpen());
}

TEST(CFileSegmentHeaderTest, ValidatorTravelsBehindThePath) {
    testsupport::TempDir dir;
    auto header = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(header->Create(true, 0, 1, 10), 0);
    // Set before Close, so Close must leave the value in the file.
    header->SetValidator("\"5f-2faf080\"");
    header->Close();

    const std::string bytes = ReadFile(dir.File("s_header"));
    // Path "<dir>s", its terminator, then the marked validator.
    const std::size_t at = 12 + 2 * (dir.File("s").size() + 1);
    // Every second byte is checked, since each character takes a two-byte unit as in the path.
    EXPECT_EQ(bytes[at], 'V');
    EXPECT_EQ(bytes[at + 2], ':');
    EXPECT_EQ(bytes[at + 4], '"');

    auto reopened = CFileSegmentHeader::New(dir.File("s"), 0);
    ASSERT_EQ(reopened->Open(true, 0, 1, 10), 0);
    EXPECT_EQ(reopened->GetValidator(), "\"5f-2faf080\"");
    EXPECT_EQ(reopened->GetPath(), dir.File("s"));

    // A header of an earlier version holds zeros there: no validator.
    auto plain = CFileSegmentHeader::New(dir.File("t"), 0);
    ASSERT_EQ(plain->Create(true, 0, 1, 10), 0);
    plain->Close();
    // The same object opens again after Close and finds no validator.
    ASSERT_EQ(plain->Open(true, 0, 1, 10), 0);
    EXPECT_EQ(plain->GetValidator(), "");
}

}  // namespace
}  // namespace downloader
