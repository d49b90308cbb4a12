/*
 * Tests CVersion: pairs that must order one way in both Compare directions and through operator<,
 * texts that must compare equal or print canonically, and texts that Parse must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CVersion.h"

namespace webinstaller {
namespace {

struct OrderCase {
    std::string lower;
    std::string higher;
};

class VersionOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Numbers compare as numbers, part by part, the missing parts as 0.
TEST_P(VersionOrderTest, ComparesNumberByNumber) {
    const CVersion lower = *CVersion::Parse(GetParam().lower);
    const CVersion higher = *CVersion::Parse(GetParam().higher);
    EXPECT_LT(lower.Compare(higher), 0);
    EXPECT_GT(higher.Compare(lower), 0);
    EXPECT_TRUE(lower < higher);
    EXPECT_FALSE(higher < lower);
}

// 1.9 before 1.10 shows that the parts compare as numbers, not as text, and 2 before 2.0.1 treats
// the missing parts as 0. Eight parts and nine-digit parts are accepted.
INSTANTIATE_TEST_SUITE_P(Pairs, VersionOrderTest,
                         ::testing::ValuesIn(std::vector<OrderCase>{
                             {"1.9", "1.10"},
                             {"2", "2.0.1"},
                             {"2.4.1", "2.5"},
                             {"0.0.0.9", "0.0.1"},
                             {"9.99", "10"},
                             {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.9"},
                             {"999999998", "999999999"},
                         }));

TEST(VersionTest, TrailingZerosAndLeadingZerosMakeTheSameVersion) {
    EXPECT_EQ(CVersion::Parse("2.4")->Compare(*CVersion::Parse("2.4.0.0")), 0);
    EXPECT_EQ(CVersion::Parse("02.004")->Compare(*CVersion::Parse("2.4")), 0);
    // ToString drops leading zeros and trailing zero parts, but "0" keeps one part.
    EXPECT_EQ(CVersion::Parse("02.004")->ToString(), "2.4");
    EXPECT_EQ(CVersion::Parse("0")->ToString(), "0");
}

class VersionTextTest : public ::testing::TestWithParam<std::string> {};

TEST_P(VersionTextTest, IsRefused) {
    EXPECT_FALSE(CVersion::Parse(GetParam()).has_value()) << GetParam();
}

// The refusals cover empty parts, a leading or trailing dot, letters, signs, spaces, commas, a
// ninth part, a ten-digit part and an embedded NUL. The NUL case is built with an explicit length
// because a literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(Texts, VersionTextTest,
                         ::testing::Values("", ".", "1.", ".1", "1..2", "1.2a", "v1.2", "-1", "+1",
                                           " 1", "1 ", "1,2", "1.2.3.4.5.6.7.8.9", "1234567890",
                                           std::string("1\0", 2)));

}  // namespace
}  // namespace webinstaller
