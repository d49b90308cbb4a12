#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/ResultCodes.h"
#include "downloader/files/CFilePart.h"
#include "downloader/plan/CFileManager.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A finished one-segment download of "a.zip" (task 0) whose segment file
// holds "0123456789"; the header is closed, as the task does before combining.
class CombineFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_->SetFileName("a.zip");
        config_->SetFileSize(10);
        std::string url = "http://127.0.0.1:1/a.zip";
        RequestHeaders headers;
        const SplitResult split =
            manager_.SplitFile(output_, url, 0, dir_.Path(), headers, config_);
        ASSERT_EQ(split.code, 0);
        WriteFile(dir_.File("a.zip.qvsegment_0"), "0123456789");
        segments_ = split.header->GetSegments();
        segments_[0]->Advance(0, 10);
        split.header->Close();
    }

    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_{new CConfig()};
    CFileManager manager_;
    std::string output_;
    std::vector<SegmentPtr> segments_;
};

struct CombineCase {
    const char* name;
    int32_t renameIfExists;
    std::vector<std::string> existingFiles;
    std::vector<std::string> existingFolders;  // a non-empty folder cannot be deleted
    const char* expected;
};

class CombineNamingTest : public CombineFileTest,
                          public ::testing::WithParamInterface<CombineCase> {};

TEST_P(CombineNamingTest, SegmentFileBecomesTheOutput) {
    for (const auto& name : GetParam().existingFiles) {
        WriteFile(dir_.File(name), "old");
    }
    for (const auto& name : GetParam().existingFolders) {
        Poco::File(dir_.File(name)).createDirectories();
        WriteFile(dir_.File(name) + "/inside", "x");
    }
    EXPECT_EQ(manager_.CombineFile(output_, segments_, GetParam().renameIfExists), 0);
    EXPECT_EQ(output_, dir_.File(GetParam().expected));
    EXPECT_EQ(ReadFile(output_), "0123456789");
    EXPECT_FALSE(Poco::File(dir_.File("a.zip.qvsegment_0")).exists());
    EXPECT_FALSE(Poco::File(dir_.File("a.zip.qvsegment_0_header")).exists());
    for (const auto& name : GetParam().existingFiles) {
        if (dir_.File(name) != output_) {
            EXPECT_EQ(ReadFile(dir_.File(name)), "old") << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CombineNamingTest,
    ::testing::Values(CombineCase{"NothingInTheWay", 1, {}, {}, "a.zip"},
                      CombineCase{"ReplaceExisting", 0, {"a.zip"}, {}, "a.zip"},
                      CombineCase{"KeepExisting", 1, {"a.zip", "a (1).zip"}, {}, "a (2).zip"},
                      CombineCase{"CannotDelete", 0, {}, {"a.zip"}, "a (1).zip"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedSegmentCase {
    const char* name;
    std::function<void(const std::string& path)> damage;
    int32_t expected;
};

class DamagedSegmentFileTest : public CombineFileTest,
                               public ::testing::WithParamInterface<DamagedSegmentCase> {};

// A segment file that is gone or shorter than the file is never passed off as
// the output; the header stays for a later run to resume from.
TEST_P(DamagedSegmentFileTest, IsNotTheOutput) {
    GetParam().damage(dir_.File("a.zip.qvsegment_0"));
    EXPECT_EQ(manager_.CombineFile(output_, segments_, 1), GetParam().expected);
    EXPECT_FALSE(Poco::File(dir_.File("a.zip")).exists());
    EXPECT_TRUE(Poco::File(dir_.File("a.zip.qvsegment_0_header")).exists());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSegmentFileTest,
                         ::testing::ValuesIn(std::vector<DamagedSegmentCase>{
                             {"Missing", [](const std::string& path) { Poco::File(path).remove(); },
                              common::kPartMissing},
                             {"CutShort", [](const std::string& path) { WriteFile(path, "01234"); },
                              common::kPartIncomplete},
                             {"Emptied", [](const std::string& path) { WriteFile(path, ""); },
                              common::kPartIncomplete},
                             {"AFolderInstead",
                              [](const std::string& path) {
                                  Poco::File(path).remove();
                                  Poco::File(path).createDirectories();
                              },
                              common::kPartMissing},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChecksumCase {
    const char* name;
    std::string checksum;
    bool linkSegmentFile;  // a second name: not read for the check
    int32_t expected;
    bool outputMade;
    bool segmentFilesKept;
    std::vector<std::string> inMessage;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class CombineChecksumTest : public CombineFileTest,
                            public ::testing::WithParamInterface<ChecksumCase> {};

// The bytes are checked before they get the final name: wrong bytes never
// appear under it and are not kept for a resume; bytes that cannot be read
// are kept.
TEST_P(CombineChecksumTest, ChecksBeforeTheFinalName) {
    const ChecksumCase& param = GetParam();
    config_->SetChecksum(param.checksum);
    const std::string segmentFile = dir_.File("a.zip.qvsegment_0");
    if (param.linkSegmentFile) {
        ASSERT_EQ(::link(segmentFile.c_str(), dir_.File("elsewhere").c_str()), 0);
    }
    EXPECT_EQ(manager_.CombineFile(output_, segments_, 1), param.expected);
    EXPECT_EQ(Poco::File(dir_.File("a.zip")).exists(), param.outputMade);
    if (param.outputMade) {
        EXPECT_EQ(ReadFile(dir_.File("a.zip")), "0123456789");
        EXPECT_EQ(manager_.GetCombineFailure(), "");
    }
    EXPECT_EQ(Poco::File(segmentFile).exists(), param.segmentFilesKept);
    EXPECT_EQ(Poco::File(segmentFile + "_header").exists(), param.segmentFilesKept);
    for (const auto& text : param.inMessage) {
        EXPECT_NE(manager_.GetCombineFailure().find(text), std::string::npos)
            << manager_.GetCombineFailure();
    }
}

const std::string kDigitsSha256 =
    "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";  // "0123456789"
const std::string kOtherSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // ""

INSTANTIATE_TEST_SUITE_P(
    Cases, CombineChecksumTest,
    ::testing::ValuesIn(std::vector<ChecksumCase>{
        {"NoneSet", "", false, 0, true, false, {}},
        {"Matches", "sha-256=" + kDigitsSha256, false, 0, true, false, {}},
        {"Differs",
         "SHA-256=" + kOtherSha256,
         false,
         common::kChecksumMismatch,
         false,
         false,
         {"expected " + kOtherSha256, "got " + kDigitsSha256}},
        {"Unreadable",
         "sha-256=" + kDigitsSha256,
         true,
         common::kReadFailed,
         false,
         true,
         {"a.zip.qvsegment_0"}},
        {"Unusable", "md5=0123", false, common::kChecksumUnusable, false, true, {"md5=0123"}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A file the download was to replace stays as it was when the bytes are wrong.
TEST_F(CombineFileTest, AMismatchReplacesNothing) {
    WriteFile(dir_.File("a.zip"), "old");
    config_->SetChecksum("sha-256=" + kOtherSha256);
    EXPECT_EQ(manager_.CombineFile(output_, segments_, 0), common::kChecksumMismatch);
    EXPECT_EQ(ReadFile(dir_.File("a.zip")), "old");
}

// Two part files of an earlier run that hold the digits behind their
// headers, imported against the scripted peer serving them; each one
// complete.
class CombinePartChecksumTest : public ::testing::TestWithParam<ChecksumCase> {
  protected:
    void SetUp() override {
        peer_.Set("/a.zip", testsupport::HttpPeer::Rule::File("0123456789"));
        config_->SetConnectionCount(2);
        for (const int index : {0, 1}) {
            CFilePart part(dir_.File("a.zip.qvpart" + std::to_string(index) + "_0"), 0, false);
            part.SetTotalSize(10);
            part.SetOffset(5 * index);
            part.SetLength(5);
            part.WriteHeader();
            std::ofstream(part.GetPath(), std::ios::binary | std::ios::app)
                << (index == 0 ? "01234" : "56789");
        }
        std::string url = peer_.Url("/a.zip");
        RequestHeaders headers;
        const SplitResult split =
            manager_.SplitFile(output_, url, 0, dir_.Path(), headers, config_);
        ASSERT_EQ(split.code, common::kResumed) << manager_.GetPlanFailure();
        ASSERT_EQ(split.header->GetSegmentCount(), 2);
        ASSERT_EQ(split.header->CheckComplete().GetCode(), 0);
        ASSERT_FALSE(Poco::File(dir_.File("a.zip.qvpart0_0")).exists());
        segments_ = split.header->GetSegments();
    }

    testsupport::HttpPeer peer_;
    testsupport::TempDir dir_;
    Poco::SharedPtr<CConfig> config_{new CConfig()};
    CFileManager manager_;
    std::string output_;
    std::vector<SegmentPtr> segments_;
};

// The digest covers the imported data, not the parts' headers; wrong data is
// removed with the segment file.
TEST_P(CombinePartChecksumTest, ChecksTheImportedData) {
    const ChecksumCase& param = GetParam();
    config_->SetChecksum(param.checksum);
    EXPECT_EQ(manager_.CombineFile(output_, segments_, 1), param.expected)
        << manager_.GetCombineFailure();
    EXPECT_EQ(Poco::File(dir_.File("a.zip")).exists(), param.outputMade);
    if (param.outputMade) {
        EXPECT_EQ(ReadFile(dir_.File("a.zip")), "0123456789");
    }
    EXPECT_EQ(Poco::File(dir_.File("a.zip.qvsegment_0")).exists(), param.segmentFilesKept);
    EXPECT_EQ(Poco::File(dir_.File("a.zip.qvsegment_0_header")).exists(), param.segmentFilesKept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CombinePartChecksumTest,
    ::testing::ValuesIn(std::vector<ChecksumCase>{
        {"Matches", "sha-256=" + kDigitsSha256, false, 0, true, false, {}},
        {"Differs", "sha-256=" + kOtherSha256, false, common::kChecksumMismatch, false, false, {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CombineFileTest, NoSegmentsIsAMissingPart) {
    EXPECT_EQ(manager_.CombineFile(output_, {}, 1), -10601);
    EXPECT_TRUE(Poco::File(dir_.File("a.zip.qvsegment_0")).exists());
}

}  // namespace
}  // namespace downloader
