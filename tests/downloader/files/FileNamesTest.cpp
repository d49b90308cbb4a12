/*
 * Checks the name helpers of the downloader's files: segment, header and part names derived from
 * an output path and a task id, the regular expressions that recognise a task's part files and
 * their temporary names, the numbered free output name, and the cleaning and shortening of names
 * sent by a server. Most tests are parameterised: each case holds its input and the exact string
 * expected. The free-name cases first create the listed files in a fresh temporary folder, because
 * the result depends on what already exists there.
 */
#include <Poco/RegularExpression.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/files/FileNames.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testsupport::WriteFile;

// The names derived from an output path and a task id.
struct DerivedCase {
    // Becomes the test's suffix through the name generator given to the suite, so each case needs
    // a distinct name made of letters.
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so each case carries its own
    // call with its own arguments.
    std::string (*derive)();
    const char* expected;
};

class DerivedNameTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedNameTest, NamesFollowTheOutput) {
    EXPECT_EQ(GetParam().derive(), GetParam().expected);
}

// Part names put the part index before the task id, for example "/d/a b" with index 9 and task 12
// gives "/d/a b.qvpart9_12"; a blank in the path is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, DerivedNameTest,
    ::testing::ValuesIn(std::vector<DerivedCase>{
        {"Segment", [] { return SegmentFileName("/d/setup.bin", 7); }, "/d/setup.bin.qvsegment_7"},
        {"SegmentOfTaskZero", [] { return SegmentFileName("o", 0); }, "o.qvsegment_0"},
        {"Header", [] { return SegmentHeaderName("/d/setup.bin.qvsegment_7"); },
         "/d/setup.bin.qvsegment_7_header"},
        {"FirstPart", [] { return PartFileName("/d/setup.bin", 0, 7); }, "/d/setup.bin.qvpart0_7"},
        {"TenthPart", [] { return PartFileName("/d/a b", 9, 12); }, "/d/a b.qvpart9_12"},
    }),
    [](const ::testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

// The part file names the task's patterns find.
TEST(TemporaryPartPatternTest, FindsTheCounterOfTheTasksTemporaryNames) {
    // The pattern for task 7 must accept only names that end in "_7" followed by "-" and a decimal
    // counter.
    Poco::RegularExpression expression(TemporaryPartPattern(7));
    std::vector<std::string> groups;
    // split returns the whole match plus one captured group, so 2 means one group was found; that
    // group holds the counter, here "12".
    ASSERT_EQ(expression.split("/d/o.qvpart1_7-12", groups), 2);
    EXPECT_EQ(groups[1], "12");
    // A name without the "-counter" suffix is a real part name, not a temporary one, so it must
    // not match.
    EXPECT_FALSE(expression.match("/d/o.qvpart1_7"));
    // Task 17 ends in 7, so this checks that the id is matched whole and not as a suffix.
    EXPECT_FALSE(expression.match("/d/o.qvpart1_17-2"));
}

// One output name and task: the exact pattern text expected, names that must match, and names that
// must not.
struct PatternCase {
    const char* output;
    int64_t taskId;
    const char* pattern;
    std::vector<std::string> matching;
    std::vector<std::string> other;
};

class PartFilePatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PartFilePatternTest, FindsOnlyThePartsOfTheTask) {
    const auto& param = GetParam();
    const std::string pattern = PartFilePattern(param.output, param.taskId);
    EXPECT_EQ(pattern, param.pattern);
    Poco::RegularExpression expression(pattern);
    // Streaming the name into the failure message shows which name went wrong.
    for (const auto& name : param.matching) {
        EXPECT_TRUE(expression.match(name)) << name;
    }
    for (const auto& name : param.other) {
        EXPECT_FALSE(expression.match(name)) << name;
    }
}

// Parentheses and brackets in the output come back escaped, so "b2.bin" cannot match "b[2].bin" as
// a character class would. The ^ and $ anchors reject a prefix ("xa(1)...") and a suffix ("-1").
// Task ids "17" and "07" fail because the pattern ends right after the expected id.
INSTANTIATE_TEST_SUITE_P(
    Names, PartFilePatternTest,
    ::testing::Values(PatternCase{"a(1).zip",
                                  7,
                                  "^(a\\(1\\).zip.qvpart([0-9]*_7))$",
                                  {"a(1).zip.qvpart0_7", "a(1).zip.qvpart12_7"},
                                  {"a(1).zip.qvpart0_17", "a(1).zip.qvpart0_7-1",
                                   "xa(1).zip.qvpart0_7"}},
                      PatternCase{"b[2].bin",
                                  0,
                                  "^(b\\[2\\].bin.qvpart([0-9]*_0))$",
                                  {"b[2].bin.qvpart3_0"},
                                  {"b2.bin.qvpart3_0", "b[2].bin.qvpart3_07"}}));

// A requested name, the files created before the call, and the name expected back.
struct FreeNameCase {
    const char* name;
    std::vector<std::string> existing;
    const char* expected;
};

class FreeOutputNameTest : public ::testing::TestWithParam<FreeNameCase> {};

TEST_P(FreeOutputNameTest, FirstFreeNumberedName) {
    // A fresh folder per case, so files from one case cannot block a name in another.
    testsupport::TempDir dir;
    for (const auto& name : GetParam().existing) {
        // Only the existence of the file matters to the result, not its content.
        WriteFile(dir.File(name), "x");
    }
    EXPECT_EQ(FreeOutputName(dir.File(GetParam().name)), dir.File(GetParam().expected));
}

// The counter goes before the last dot: "a.tar.gz" gives "a.tar (1).gz" and "v1.2" gives "v1
// (1).2". A leading dot is no extension, so ".profile" gives ".profile (1)". A name with no dot
// gets the counter at its end. "README (1)." is a different file, so "README (1)" is still free.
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

// A case name for the test suffix, the name as the server sent it, the flag passed to
// MakeSafeFileName, and the result expected.
struct SafeNameCase {
    const char* name;
    std::string server;
    bool useFileName;
    std::string expected;
};

class SafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, NoPathNoHiddenFileNoControlCharacter) {
    EXPECT_EQ(MakeSafeFileName(GetParam().server, GetParam().useFileName), GetParam().expected);
}

// Percent escapes are decoded, and a query is cut unless the flag is true, in which case "?" comes
// back as %3F. Slashes, backslashes, a decoded line break and a leading dot stay or come back
// percent-encoded, so no path, hidden file or control character results. An empty name becomes
// "index.html", and a stray "%" is kept. The long case keeps ".exe" and cuts the stem: 304 bytes
// become 176 'a' plus ".exe".
INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    ::testing::ValuesIn(std::vector<SafeNameCase>{
        {"Plain", "setup.bin", false, "setup.bin"},
        {"Decoded", "my%20setup.bin", false, "my setup.bin"},
        {"QueryCut", "setup.bin?x=1", false, "setup.bin"},
        {"QueryKeptAsFileName", "setup.bin?x=1", true, "setup.bin%3Fx=1"},
        {"SlashEscaped", "..%2F..%2Fetc%2Fpasswd", false, "%2E.%2F..%2Fetc%2Fpasswd"},
        {"Backslash", "a\\b", false, "a%5Cb"},
        {"LineBreak", "a%0Ab", false, "a%0Ab"},
        {"Hidden", ".bashrc", false, "%2Ebashrc"},
        {"Dot", ".", false, "%2E"},
        {"DotDot", "..", false, "%2E%2E"},
        {"Empty", "", false, "index.html"},
        {"StrayPercent", "100%", false, "100%"},
        {"Long", std::string(300, 'a') + ".exe", false, std::string(176, 'a') + ".exe"},
    }),
    [](const ::testing::TestParamInfo<SafeNameCase>& info) {
        return std::string(info.param.name);
    });

TEST(ShortenNameTest, KeepsAShortExtensionAndWholeCharacters) {
    // A name already within the limit comes back unchanged.
    EXPECT_EQ(ShortenName("short.txt"), "short.txt");
    // With no dot there is no extension to keep, so the name is simply cut at the limit.
    EXPECT_EQ(ShortenName(std::string(200, 'x')), std::string(kMaxNameBytes, 'x'));
    // A long "extension" is no extension: the name is cut at the end.
    const std::string longExtension = "a." + std::string(198, 'e');
    EXPECT_EQ(ShortenName(longExtension), longExtension.substr(0, kMaxNameBytes));
    // "é" is two bytes: the cut never leaves half of it.
    std::string accents;
    // One hundred two-byte characters give 200 bytes, 201 with the leading "x".
    for (int i = 0; i < 100; ++i) {
        accents += "\xC3\xA9";
    }
    const std::string cut = ShortenName("x" + accents);
    // Cutting at the limit would split the last character, so the cut steps back one byte and the
    // result is one byte short of the limit.
    EXPECT_EQ(cut.size(), kMaxNameBytes - 1);
    EXPECT_EQ(cut, "x" + accents.substr(0, kMaxNameBytes - 2));
    // Bytes that are no UTF-8 (a server's name of continuation bytes only)
    // are cut at the limit: the name never becomes empty.
    const std::string stray(208, '\xB4');
    EXPECT_EQ(ShortenName(stray), stray.substr(0, kMaxNameBytes));
    // MakeSafeFileName applies the same shortening, and it leaves these bytes unescaped.
    EXPECT_EQ(MakeSafeFileName(stray, false), stray.substr(0, kMaxNameBytes));
}

}  // namespace
}  // namespace downloader
