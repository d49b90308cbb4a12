/*
 * Tests parsing of a digest spec of the form "sha-256=" plus hex digits, and verification of that
 * digest over byte ranges read from files. Parse fills a CFileChecksum or returns false with an
 * error text; Verify reads each (path, offset, length) range in the given order, hashes them as
 * one stream and returns kSuccess, kChecksumMismatch with both digests in the message, or
 * kReadFailed naming the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/files/CFileChecksum.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::WriteFile;

const std::string kDigitsSha256 =
    "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";  // "0123456789"

struct ParseCase {
    const char* name;
    std::string text;
    bool valid;
};

class ChecksumParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChecksumParseTest, AcceptsOnlyASha256OfSixtyFourHexDigits) {
    CFileChecksum checksum;
    std::string error;
    // The error text is printed only when Parse's answer differs from the case.
    EXPECT_EQ(CFileChecksum::Parse(GetParam().text, checksum, error), GetParam().valid) << error;
    if (GetParam().valid) {
        // Upper-case digits still come back in lower case from ExpectedHex.
        EXPECT_EQ(checksum.ExpectedHex(), kDigitsSha256);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Only the name "sha-256" in either letter case, an equals sign and exactly 64 hex digits pass;
// the space case keeps 64 characters after the sign and is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumParseTest,
    ::testing::ValuesIn(std::vector<ParseCase>{
        {"LowerCase", "sha-256=" + kDigitsSha256, true},
        {"NameAndDigitsInUpperCase",
         "SHA-256=84D89877F0D4041EFB6BF91A16F0248F2FD573E6AF05C19F96BEDB9F882F7882", true},
        {"OtherAlgorithm", "md5=" + kDigitsSha256, false},
        {"NameWithoutDash", "sha256=" + kDigitsSha256, false},
        {"NoName", kDigitsSha256, false},
        {"Empty", "", false},
        {"OneDigitShort", "sha-256=" + kDigitsSha256.substr(1), false},
        {"OneDigitLong", "sha-256=" + kDigitsSha256 + "0", false},
        {"NotHex", "sha-256=" + kDigitsSha256.substr(1) + "g", false},
        {"SpaceInside", "sha-256= " + kDigitsSha256.substr(1), false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

class ChecksumVerifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Every verify test expects the digest of the ten digits.
        ASSERT_TRUE(CFileChecksum::Parse("sha-256=" + kDigitsSha256, checksum_, error)) << error;
    }

    testsupport::TempDir dir_;
    CFileChecksum checksum_;
};

// The ranges are read in their order, each from its own offset: the digits
// spread over two files behind headers of different lengths.
TEST_F(ChecksumVerifyTest, MatchesTheRangesInOrder) {
    WriteFile(dir_.File("a"), "hdr0123");
    WriteFile(dir_.File("b"), "header456789tail");
    std::string message;
    // "hdr0123" from offset 3 for 4 bytes gives "0123", and "header456789tail" from offset 6 for 6
    // bytes gives "456789"; together they are the ten digits.
    EXPECT_EQ(checksum_.Verify({{dir_.File("a"), 3, 4}, {dir_.File("b"), 6, 6}}, message),
              common::kSuccess)
        << message;
}

TEST_F(ChecksumVerifyTest, OtherBytesAreAMismatchNamingBothDigests) {
    WriteFile(dir_.File("a"), "0123456780");
    std::string message;
    // Same length as the digits, but the last byte differs.
    EXPECT_EQ(checksum_.Verify({{dir_.File("a"), 0, 10}}, message), common::kChecksumMismatch);
    EXPECT_NE(message.find("expected " + kDigitsSha256), std::string::npos) << message;
    // The digest of "0123456780".
    EXPECT_NE(message.find("got 387861473bdec7ee"), std::string::npos) << message;
}

TEST_F(ChecksumVerifyTest, RangesOutOfOrderAreAMismatch) {
    WriteFile(dir_.File("a"), "0123456789");
    std::string message;
    // Reading "56789" before "01234" hashes a different stream, so range order matters.
    EXPECT_EQ(checksum_.Verify({{dir_.File("a"), 5, 5}, {dir_.File("a"), 0, 5}}, message),
              common::kChecksumMismatch);
}

struct UnreadableCase {
    const char* name;
    // Makes dir/a unfit to vouch for the ten digits.
    void (*spoil)(const std::string& path);
};

class ChecksumUnreadableTest : public ChecksumVerifyTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ChecksumUnreadableTest, IsAReadFailureNotAMismatch) {
    WriteFile(dir_.File("a"), "0123456789");
    GetParam().spoil(dir_.File("a"));
    std::string message;
    // Each spoiled file gives kReadFailed rather than kChecksumMismatch, and the message names the
    // file.
    EXPECT_EQ(checksum_.Verify({{dir_.File("a"), 0, 10}}, message), common::kReadFailed);
    EXPECT_NE(message.find(dir_.File("a")), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumUnreadableTest,
    ::testing::ValuesIn(std::vector<UnreadableCase>{
        {"Missing", [](const std::string& path) { ::unlink(path.c_str()); }},
        // Shorter than its range: the missing bytes are not taken as zeros.
        {"CutShort", [](const std::string& path) { WriteFile(path, "012345678"); }},
        // A second name: someone else may change it; it is not read.
        {"HardLinked",
         [](const std::string& path) { ASSERT_EQ(::link(path.c_str(), (path + "2").c_str()), 0); }},
        {"SymbolicLink",
         [](const std::string& path) {
             // The data moves to a second name and the first name becomes a symbolic link to it.
             ASSERT_EQ(::rename(path.c_str(), (path + "2").c_str()), 0);
             ASSERT_EQ(::symlink((path + "2").c_str(), path.c_str()), 0);
         }},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader
