/*
 * Tests CInputFile::Read, which parses a stream into groups of URLs. One suite feeds list texts
 * and compares the groups with the expected ones, which hold one group per line that is neither
 * blank nor a comment. The other feeds texts whose second line holds a control character and
 * expects Read to fail with an error that names that line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/CInputFile.h"

namespace segfetch {
namespace {

struct ListCase {
    const char* name;
    std::string text;
    // The expected result: each inner list holds one line's URLs in the order they appear on that
    // line.
    std::vector<CInputFile::Group> groups;
};

class InputListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(InputListTest, GivesOneGroupOfUrlsPerLine) {
    std::istringstream input(GetParam().text);
    std::vector<CInputFile::Group> groups;
    std::string error;
    // ASSERT ends the case when Read fails, so no groups are compared after a failed parse; the
    // error text is printed.
    ASSERT_TRUE(CInputFile::Read(input, groups, error)) << error;
    EXPECT_EQ(groups, GetParam().groups);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputListTest,
    ::testing::ValuesIn(std::vector<ListCase>{
        {"Empty", "", {}},
        {"OneUrl", "http://a/f\n", {{"http://a/f"}}},
        {"NoFinalLineBreak", "http://a/f", {{"http://a/f"}}},
        {"MirrorsOnOneLine",
         "http://a/f  ftp://b/f\thttps://c/f\n",
         {{"http://a/f", "ftp://b/f", "https://c/f"}}},
        {"SpacesAroundAndCrLf",
         " \t http://a/f \t\r\nhttp://b/g\r\n",
         {{"http://a/f"}, {"http://b/g"}}},
        {"BlankLinesAndComments",
         "# list\n\n   \n\t\n  # indented comment http://x/y\nhttp://a/f\n#http://b/f\n",
         {{"http://a/f"}}},
        // Only a whole line is a comment: a '#' later on is part of a URL.
        {"HashInsideAUrl", "http://a/f#part http://b/f\n", {{"http://a/f#part", "http://b/f"}}},
        {"LinesInOrder",
         "http://a/1\nhttp://a/2\nhttp://a/3\n",
         {{"http://a/1"}, {"http://a/2"}, {"http://a/3"}}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

class InputListErrorTest : public ::testing::TestWithParam<std::string> {};

// A control character would reach a request line or a file name.
TEST_P(InputListErrorTest, RefusesControlCharacters) {
    std::istringstream input(GetParam());
    std::vector<CInputFile::Group> groups;
    std::string error;
    EXPECT_FALSE(CInputFile::Read(input, groups, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, InputListErrorTest,
                         ::testing::Values(std::string("http://a/f\nhttp://b/\x01g\n"),
                                           std::string("http://a/f\nhttp://b/g\rX\n"),
                                           std::string("http://a/f\nhttp://b/\x7f\n"),
                                           std::string("http://a/f\nhttp://b/g\0h\n", 24)));

}  // namespace
}  // namespace segfetch
