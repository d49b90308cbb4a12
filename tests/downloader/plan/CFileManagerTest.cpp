#include "downloader/plan/CFileManager.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    Poco::File(dir).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

int64_t SizeOf(const std::string& path) {
    return static_cast<int64_t>(Poco::File(path).getSize());
}

// Planning with a preset name and size: no server is asked, ranges are not
// used, so a download is one segment.
class PresetSplitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = new CConfig();
        config_->SetConnectionCount(4);
        Preset("a.zip", 10);
    }

    void Preset(const std::string& name, int64_t size, bool useFileName = false) {
        config_->SetFileName(name);
        config_->SetFileSize(size);
        config_->SetUseFileName(useFileName);
    }

    SplitResult Split(CFileManager& manager, const std::string& destDir) {
        std::string url = "http://127.0.0.1:1/a.zip";
        RequestHeaders headers;
        return manager.SplitFile(output_, url, 0, destDir, headers, config_);
    }

    // The manager of this run: it keeps the header mapped while the test
    // reads the records.
    SplitResult Split(const std::string& destDir) { return Split(manager_, destDir); }

    // An earlier run of the task, ended before the test goes on.
    void FirstRun() {
        CFileManager earlier;
        ASSERT_EQ(Split(earlier, dir_.Path()).code, 0);
    }

    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_;
    std::string output_;
    CFileManager manager_;
};

// 251 bytes and ".bin": a file name the file system takes, but not with
// the engine's suffixes.
const std::string kLong255String = std::string(251, 'a') + ".bin";
const char* const kLong255 = kLong255String.c_str();
const std::string kLongShortenedString = std::string(176, 'a') + ".bin";
const char* const kLongShortened = kLongShortenedString.c_str();
std::string Repeat(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) {
        all += text;
    }
    return all;
}
// "x" then two-byte letters: byte 176 is the middle of one.
const std::string kLongUtf8String = "x" + Repeat("\xC3\xA9", 120) + ".bin";
const char* const kLongUtf8 = kLongUtf8String.c_str();
const std::string kLongUtf8ShortenedString = "x" + Repeat("\xC3\xA9", 87) + ".bin";
const char* const kLongUtf8Shortened = kLongUtf8ShortenedString.c_str();

struct NameCase {
    const char* preset;
    bool useFileName;
    const char* expected;
};

class SafeNameTest : public PresetSplitTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SafeNameTest, OutputPathUsesTheSafeName) {
    Preset(GetParam().preset, 10, GetParam().useFileName);
    EXPECT_EQ(Split(dir_.Path()).code, 0);
    EXPECT_EQ(output_, dir_.File(GetParam().expected));
    EXPECT_TRUE(Poco::File(output_ + ".qvsegment_0").exists());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTest,
    ::testing::Values(
        NameCase{"a%20b.zip?x=1", false, "a b.zip"},
        NameCase{"a%20b.zip?x=1", true, "a%20b.zip%3Fx=1"}, NameCase{"x:y/z", false, "x%3Ay%2Fz"},
        NameCase{"x:y/z", true, "x%3Ay%2Fz"},
        NameCase{"q\\*\"<>|.bin", true, "q%5C%2A%22%3C%3E%7C.bin"},
        NameCase{"100%.zip", false, "100%.zip"},
        // Names that would not be a file in the folder, and
        // control characters decoded from the server's text.
        NameCase{"..", false, "%2E%2E"}, NameCase{".", true, "%2E"},
        NameCase{"%2E%2E", false, "%2E%2E"}, NameCase{"a%0Ab%00.bin", false, "a%0Ab%00.bin"},
        NameCase{"tab\t.bin", true, "tab%09.bin"},
        // No hidden files, whoever names them.
        NameCase{".bashrc", false, "%2Ebashrc"}, NameCase{"%2Eprofile", false, "%2Eprofile"},
        NameCase{"..bin", true, "%2E.bin"},
        // Too long for the suffixes: shortened, extension kept,
        // UTF-8 sequences whole.
        NameCase{kLong255, false, kLongShortened}, NameCase{kLongUtf8, true, kLongUtf8Shortened}));

TEST_F(PresetSplitTest, MissingDestinationCreatesNothing) {
    const SplitResult result = Split(dir_.File("none/"));
    EXPECT_EQ(result.code, -1203);
    ASSERT_TRUE(result.header);
    EXPECT_TRUE(result.header->GetPath().empty());
    EXPECT_TRUE(Listing(dir_.Path()).empty());
}

TEST_F(PresetSplitTest, UnknownSizeGivesOneEmptySegment) {
    Preset("a.zip", -2);
    const SplitResult result = Split(dir_.Path());
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(result.header->GetSegmentCount(), 1);
    EXPECT_FALSE(result.header->IsResumeSupported());
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0")), 0);
}

TEST_F(PresetSplitTest, FirstRunCreatesAFullSizeSegmentFileAndItsHeader) {
    const SplitResult result = Split(dir_.Path());
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(output_, dir_.File("a.zip"));
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0")), 10);
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0_header")),
              2064 + 24 * CFileSegmentHeader::kReservedRecords + 1);
    ASSERT_EQ(result.header->GetSegments().size(), 1u);  // no ranges: one segment
    EXPECT_EQ(result.header->GetSegments()[0]->GetEnd(), 10);
}

TEST_F(PresetSplitTest, SecondRunWithoutRangesRestartsTheOneSegment) {
    {
        CFileManager first;
        const SplitResult result = Split(first, dir_.Path());
        ASSERT_EQ(result.code, 0);
        result.header->GetSegments()[0]->Advance(0, 4);
    }
    const SplitResult again = Split(dir_.Path());
    EXPECT_EQ(again.code, 10615);
    EXPECT_EQ(again.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(PresetSplitTest, SegmentFileDeletedInBetweenMakesBothAnew) {
    FirstRun();
    Poco::File(dir_.File("a.zip.qvsegment_0")).remove();
    const SplitResult again = Split(dir_.Path());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0")), 10);
    EXPECT_TRUE(again.header->IsOpen());
}

TEST_F(PresetSplitTest, ChangedRemoteSizeSplitsAnew) {
    FirstRun();
    Preset("a.zip", 20);
    const SplitResult again = Split(dir_.Path());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.header->GetSegments()[0]->GetEnd(), 20);
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0")), 20);
}

TEST_F(PresetSplitTest, DamagedHeaderSplitsAnew) {
    FirstRun();
    WriteFile(dir_.File("a.zip.qvsegment_0_header"), "garbage");
    const SplitResult again = Split(dir_.Path());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(SizeOf(dir_.File("a.zip.qvsegment_0_header")),
              2064 + 24 * CFileSegmentHeader::kReservedRecords + 1);
    EXPECT_EQ(again.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(PresetSplitTest, RecordsThatDoNotSpanTheFileSplitAnew) {
    {
        CFileManager first;
        const SplitResult result = Split(first, dir_.Path());
        ASSERT_EQ(result.code, 0);
        result.header->GetSegments()[0]->SetCurrent(11);  // beyond its end
    }
    const SplitResult again = Split(dir_.Path());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.header->GetSegments()[0]->GetCurrent(), -1);
}

TEST_F(PresetSplitTest, FileThatCannotFitFailsAtTheStart) {
    Preset("a.zip", int64_t{1} << 60);
    const SplitResult result = Split(dir_.Path());
    EXPECT_EQ(result.code, -10614);
    EXPECT_TRUE(Listing(dir_.Path()).empty());
}

TEST_F(PresetSplitTest, PresetSizeZeroAsksTheServer) {
    Preset("a.zip", 0);
    const SplitResult result = Split(dir_.Path());  // nothing listens on port 1
    EXPECT_LT(result.code, 0);
    EXPECT_TRUE(Listing(dir_.Path()).empty());
}

// Part files of another version of the file are not imported: they go, and
// the run starts anew in the segment layout.
TEST_F(PresetSplitTest, PartFilesOfAnotherSizeAreReplaced) {
    CFilePart stale(dir_.File("a.zip.qvpart0_0"), 0, false);
    stale.SetTotalSize(30);
    stale.SetLength(30);
    stale.WriteHeader();
    const SplitResult result = Split(dir_.Path());
    ASSERT_EQ(result.code, 0);
    ASSERT_EQ(result.header->GetSegments().size(), 1u);
    const SegmentPtr segment = result.header->GetSegments()[0];
    EXPECT_EQ(segment->GetEnd(), 10);
    EXPECT_EQ(segment->GetCurrent(), -1);
    EXPECT_EQ(Listing(dir_.Path()),
              (std::vector<std::string>{"a.zip.qvsegment_0", "a.zip.qvsegment_0_header"}));
}

}  // namespace
}  // namespace downloader
