/*
 * Tests CResult, which gathers result items, and CResultItem, which carries a code, a message and
 * a location. The result's code is taken from one deciding item, while ToString prints every item
 * as name&code&message followed by CRLF. Append, Combine and AddItem prefix each item's location
 * with the receiving result's name joined by '|'. Copying drops the name, and Assign keeps it. The
 * last tests fix the named result codes and their meaning lookup.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <vector>

#include "common/CResult.h"
#include "common/ResultCodes.h"

namespace common {
namespace {

struct DecidingCase {
    std::vector<int32_t> codes;
    int32_t expected;
};

class DecidingItemTest : public ::testing::TestWithParam<DecidingCase> {};

// For {10602, -10606, 0} the first negative, -10606, decides. For {-10, -10609} the first
// negative, -10, wins. For {10602, 10615} the last positive, 10615, decides. With no items the
// code is 0.
TEST_P(DecidingItemTest, FirstNegativeElseLastPositive) {
    CResult result("R");
    for (int32_t code : GetParam().codes) {
        result.AddError(code, "m" + std::to_string(code));
    }
    EXPECT_EQ(result.GetCode(), GetParam().expected);
    // The deciding item itself is exposed, so its code always matches the result's code.
    EXPECT_EQ(result.GetResultItem()->GetCode(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DecidingItemTest,
                         ::testing::ValuesIn(std::vector<DecidingCase>{
                             {{10602, -10606, 0}, -10606},
                             {{0, 10605}, 10605},
                             {{-10, -10609}, -10},
                             {{10602, 10615}, 10615},
                             {{0, 0}, 0},
                             {{}, 0},
                             {{-1003, 10602}, -1003},
                         }));

TEST(ResultTest, EmptyResultHasEmptyDecidingItemAndNamedText) {
    CResult result("Validate");
    EXPECT_EQ(result.GetCode(), 0);
    ASSERT_TRUE(result.GetResultItem());
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "");
    // Even an empty result prints one line, with code 0 and an empty message.
    EXPECT_EQ(result.ToString(), "Validate&0&\r\n");
}

TEST(ResultTest, ToStringListsEveryItem) {
    CResult result("X");
    result.AddError(-10606);
    // AddError without a message leaves the last field empty.
    EXPECT_EQ(result.ToString(), "X&-10606&\r\n");
    result.AddError(10602, "File Stop");
    EXPECT_EQ(result.ToString(), "X&-10606&\r\nX&10602&File Stop\r\n");
}

TEST(ResultTest, CopiedItemsCarryTheChainOfLocations) {
    CResult inner("DownloadImpl");
    inner.AddError(-10606, "Connection broken");

    CResult outer("RetryPeep");
    // Append copies the items and prefixes them with the receiver's name.
    outer.Append(inner);
    ASSERT_EQ(outer.GetItems().size(), 1u);
    EXPECT_EQ(outer.GetItems()[0]->GetLocation(), "RetryPeep|DownloadImpl");
    // The source keeps its own item untouched.
    EXPECT_EQ(inner.GetItems()[0]->GetLocation(), "DownloadImpl");

    CResult unnamed;
    unnamed.Append(inner);
    // An unnamed receiver adds nothing to the location, not an empty segment.
    EXPECT_EQ(unnamed.GetItems()[0]->GetLocation(), "DownloadImpl");

    CResult top("Top");
    top.Append(outer);
    EXPECT_EQ(top.GetItems()[0]->GetLocation(), "Top|RetryPeep|DownloadImpl");
}

TEST(ResultTest, CopyConstructorDropsTheName) {
    CResult named("Named");
    CResult copy(named);
    EXPECT_EQ(copy.GetName(), "");
    // The copy keeps no name, so even the empty line starts with '&'.
    EXPECT_EQ(copy.ToString(), "&0&\r\n");

    named.AddError(-5, "Failed to split file");
    CResult withItems(named);
    ASSERT_EQ(withItems.GetItems().size(), 1u);
    // Items are copied with their locations unchanged; no empty name is prepended.
    EXPECT_EQ(withItems.GetItems()[0]->GetLocation(), "Named");
}

TEST(ResultTest, AssignReplacesAndCombineKeepsBoth) {
    CResult a("A");
    a.AddError(1, "one");
    CResult b("B");
    b.AddError(-2, "two");

    // Combine returns a new unnamed result. b's item gets the location "A|B", and a keeps its
    // single item.
    CResult combined = a.Combine(b);
    EXPECT_EQ(combined.GetName(), "");
    ASSERT_EQ(combined.GetItems().size(), 2u);
    EXPECT_EQ(combined.GetItems()[1]->GetLocation(), "A|B");
    EXPECT_EQ(a.GetItems().size(), 1u);

    // Assign replaces the items, and with them the code, but keeps the receiver's own name.
    a.Assign(b);
    ASSERT_EQ(a.GetItems().size(), 1u);
    EXPECT_EQ(a.GetCode(), -2);
    EXPECT_EQ(a.GetName(), "A");
}

TEST(ResultTest, AddItemRelocatesTheSharedItemItself) {
    auto item = boost::make_shared<CResultItem>(-7, "boom", "Inner");
    CResult result("Outer");
    result.AddItem(item);
    // AddItem changes the shared item in place, so the caller's pointer sees the new location.
    EXPECT_EQ(item->GetLocation(), "Outer|Inner");
}

TEST(ResultItemTest, AddLocationRules) {
    // Null location and message are treated as empty strings.
    CResultItem empty(-1, nullptr, nullptr);
    empty.AddLocation(nullptr);
    EXPECT_EQ(empty.GetLocation(), "");
    empty.AddLocation("First");
    EXPECT_EQ(empty.GetLocation(), "First");
    empty.AddLocation("");
    EXPECT_EQ(empty.GetLocation(), "First");
    empty.AddLocation("Second");
    // New parts are prepended, so the latest location stands first.
    EXPECT_EQ(empty.GetLocation(), "Second|First");
    EXPECT_EQ(empty.GetMessage(), "");
}

TEST(ResultCodesTest, NamedCodesAndMeanings) {
    EXPECT_EQ(kFileStop, 10602);
    EXPECT_EQ(kTooManyRetries, -10609);
    // In this case an HTTP status s maps to -12000 - s, so 404 gives -12404.
    EXPECT_EQ(HttpStatusCode(404), -12404);
    EXPECT_TRUE(IsHttpStatusCode(-12403));
    EXPECT_FALSE(IsHttpStatusCode(-10609));
    ASSERT_NE(ResultCodeMeaning(kResumed), nullptr);
    ASSERT_NE(ResultCodeMeaning(-12500), nullptr);
    // A code with no meaning gives null rather than a placeholder text.
    EXPECT_EQ(ResultCodeMeaning(12345), nullptr);
}

}  // namespace
}  // namespace common
