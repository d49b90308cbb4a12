/*
 * Tests CRetryPolicy. It decides whether a failure code earns another attempt, counts failed
 * attempts against a budget built from a retry count, and computes the wait before the next
 * attempt. That wait starts from a base that doubles with each failure, with random jitter, a
 * server's Retry-After wish and an upper bound. IsRetried sorts the codes: passing network faults,
 * 5xx, 408, 429 and broken replies are retried; other 4xx and local or URL errors are not;
 * unresolved names are retried only when the caller asks. ParseRetryAfter turns a Retry-After
 * value, given either as seconds or as an HTTP date, into milliseconds, or -1 when it cannot be
 * read.
 */
#include <gtest/gtest.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/types/CRetryPolicy.h"

namespace downloader {
namespace {

struct CodeCase {
    int32_t code;
    // Whether IsRetried should allow another attempt for this code.
    bool retried;
};

class RetriedCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(RetriedCodeTest, OnlyPassingFaultsAreRetried) {
    EXPECT_EQ(CRetryPolicy::IsRetried(GetParam().code), GetParam().retried);
}

// Among 4xx only 408 and 429 are retried, while every 5xx listed, up to 599, is.
INSTANTIATE_TEST_SUITE_P(Codes, RetriedCodeTest,
                         ::testing::ValuesIn(std::vector<CodeCase>{
                             {common::kConnectionBroken, true},
                             {common::kConnectFailed, true},
                             {common::kNetworkException, true},  // time-outs and resets
                             {common::kHostNotFound, true},      // the probe got no answer
                             {common::kHttpError, true},         // no status read
                             {common::kLoginException, true},    // FTP connection refused
                             {common::kRangeMismatch, true},
                             {common::kContentRangeUnreadable, true},
                             {common::kBadContentLength, true},
                             {common::HttpStatusCode(500), true},
                             {common::HttpStatusCode(503), true},
                             {common::HttpStatusCode(599), true},
                             {common::HttpStatusCode(408), true},
                             {common::HttpStatusCode(429), true},
                             {common::HttpStatusCode(200), true},  // broke after the status line
                             {common::HttpStatusCode(400), false},
                             {common::HttpStatusCode(401), false},
                             {common::HttpStatusCode(403), false},
                             {common::HttpStatusCode(404), false},
                             {common::HttpStatusCode(416), false},
                             {common::HttpStatusCode(499), false},
                             {common::kSuccess, false},
                             {common::kFileStop, false},
                             {common::kWriteFailed, false},
                             {common::kWriterFailed, false},
                             {common::kUnsafeUrl, false},
                             {common::kSchemeNotFound, false},
                             {common::kMissingJobData, false},
                             {common::kPartIncomplete, false},
                             {common::kHostNameUnresolved, false},  // a typing error
                         }),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             // Test names may hold no minus sign, so a negative code gets a Minus
                             // prefix instead, for example -5 becomes Minus5.
                             const int32_t code = info.param.code;
                             return (code < 0 ? "Minus" : "") +
                                    std::to_string(code < 0 ? -code : code);
                         });

// A client whose network may come up late asks again for a name that does
// not resolve; every other code keeps its answer.
TEST(RetriedCodeTest, UnresolvedNamesAreRetriedOnlyWhenAskedFor) {
    // The second argument asks for unresolved names to be retried, and it changes the answer for
    // that code only.
    EXPECT_FALSE(CRetryPolicy::IsRetried(common::kHostNameUnresolved, false));
    EXPECT_TRUE(CRetryPolicy::IsRetried(common::kHostNameUnresolved, true));
    for (const int32_t code : {common::kHostNotFound, common::kConnectionBroken}) {
        EXPECT_TRUE(CRetryPolicy::IsRetried(code, false));
        EXPECT_TRUE(CRetryPolicy::IsRetried(code, true));
    }
    for (const int32_t code : {common::HttpStatusCode(404), common::kWriteFailed}) {
        EXPECT_FALSE(CRetryPolicy::IsRetried(code, false));
        EXPECT_FALSE(CRetryPolicy::IsRetried(code, true));
    }
}

struct BudgetCase {
    int32_t retries;
    int32_t attempts;
};

class RetryBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(RetryBudgetTest, FailedAttemptsEndAtTheBudget) {
    // Takes the retry count, a 10 ms base wait and seed 7; only the count matters here.
    CRetryPolicy policy(GetParam().retries, 10, 7);
    // There is always at least one attempt: -3, 0 and 1 all give 1, and above that the count
    // equals the number of attempts.
    EXPECT_EQ(policy.GetAttempts(), GetParam().attempts);
    for (int32_t i = 1; i < GetParam().attempts; ++i) {
        EXPECT_TRUE(policy.Fail()) << "failure " << i;
    }
    // The failure that reaches the budget returns false, so with 2 attempts Fail returns true once
    // and then false.
    EXPECT_FALSE(policy.Fail());
    // The count of failures includes that last one.
    EXPECT_EQ(policy.GetFailures(), GetParam().attempts);
}

INSTANTIATE_TEST_SUITE_P(Counts, RetryBudgetTest,
                         ::testing::ValuesIn(std::vector<BudgetCase>{
                             {-3, 1}, {0, 1}, {1, 1}, {2, 2}, {8, 8}}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) {
                             // Adding 10 keeps the name free of a minus sign, so -3 becomes
                             // Retries7.
                             return "Retries" + std::to_string(info.param.retries + 10);
                         });

// The wait after the n-th failure lies in the upper half of base * 2^(n-1),
// the doubling stopping at kMaxDoublings.
TEST(RetryPolicyTest, WaitDoublesWithJitterUpToItsBound) {
    for (uint32_t seed : {1u, 2u, 99u, 12345u}) {
        // Base 100 ms with enough retries for eleven failures; four seeds are used so the jitter
        // check does not hinge on one sequence.
        CRetryPolicy policy(20, 100, seed);
        bool varied = false;
        long previous = -1;
        for (int32_t n = 1; n < 12; ++n) {
            policy.Fail();
            // The full wait after the n-th failure is 100, 200, 400 and so on, held at 100 <<
            // kMaxDoublings.
            const long full = 100L << std::min(n - 1, CRetryPolicy::kMaxDoublings);
            const long wait = policy.NextWait();
            EXPECT_GE(wait, full / 2) << "seed " << seed << " failure " << n;
            EXPECT_LE(wait, full) << "seed " << seed << " failure " << n;
            // Jitter shows up as a wait that is neither the last one nor exactly double it; a
            // fixed fraction of the full wait would only ever double and then repeat.
            varied = varied || (previous >= 0 && wait != previous && wait != 2 * previous);
            previous = wait;
        }
        EXPECT_TRUE(varied) << "seed " << seed << ": no jitter";
    }
    // With base 100 the bound is 6400 ms, which is 100 << 6.
    EXPECT_EQ(CRetryPolicy(5, 100, 1).GetMaxWait(), 6400);
}

TEST(RetryPolicyTest, WithoutAWaitTheNextAttemptIsAtOnce) {
    CRetryPolicy policy(5, 0, 3);
    policy.Fail();
    // A base of 0 makes every wait 0.
    EXPECT_EQ(policy.NextWait(), 0);
    EXPECT_EQ(policy.NextWait(60000), 0);  // bounded by the user's wait
}

struct RetryAfterCase {
    const char* name;
    // The server's wish in milliseconds, or -1 for none.
    long retryAfterMs;
    // The range the wait must fall in, both ends included.
    long low;
    long high;
};

class RetryAfterWaitTest : public ::testing::TestWithParam<RetryAfterCase> {};

// First failure, base 100 ms (bound 6400 ms).
TEST_P(RetryAfterWaitTest, ServerWishIsHonouredWithinTheBound) {
    CRetryPolicy policy(5, 100, 11);
    policy.Fail();
    const long wait = policy.NextWait(GetParam().retryAfterMs);
    EXPECT_GE(wait, GetParam().low);
    EXPECT_LE(wait, GetParam().high);
}

// A wish below the jittered 50 to 100 ms is ignored, one above it is used as it is, and one beyond
// the 6400 ms bound is cut to the bound.
INSTANTIATE_TEST_SUITE_P(Wishes, RetryAfterWaitTest,
                         ::testing::ValuesIn(std::vector<RetryAfterCase>{
                             {"None", -1, 50, 100},
                             {"Shorter", 10, 50, 100},
                             {"Longer", 3000, 3000, 3000},
                             {"BeyondTheBound", 3600 * 1000, 6400, 6400},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    std::string text;  // "{+N}" becomes an HTTP date N seconds from now
    long expected;
};

class ParseRetryAfterTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRetryAfterTest, SecondsOrDate) {
    const Poco::Timestamp now;
    std::string text = GetParam().text;
    // Only the "{+N}" and "{-N}" texts become dates: the braces are stripped and stol reads the
    // signed seconds.
    if (text.rfind("{", 0) == 0) {
        const long seconds = std::stol(text.substr(1, text.size() - 2));
        text = Poco::DateTimeFormatter::format(now + Poco::Timespan(seconds, 0),
                                               Poco::DateTimeFormat::HTTP_FORMAT);
    }
    // Parsing against the same now keeps the expected difference exact, apart from the date's
    // whole seconds.
    const long parsed = CRetryPolicy::ParseRetryAfter(text, now);
    if (GetParam().expected > 0 && GetParam().text.rfind("{", 0) == 0) {
        // The date has whole seconds: up to one second less (exactly a
        // second less in whole milliseconds when now is within a
        // millisecond of its next second).
        EXPECT_LE(parsed, GetParam().expected) << text;
        EXPECT_GE(parsed, GetParam().expected - 1000) << text;
    } else {
        // Plain values, and a past date that gives 0, must match exactly.
        EXPECT_EQ(parsed, GetParam().expected) << text;
    }
}

// Seconds become milliseconds, and a huge value is cut to 86400000 ms, one day. Anything that is
// neither a whole non-negative number nor an HTTP-format date gives -1.
INSTANTIATE_TEST_SUITE_P(Texts, ParseRetryAfterTest,
                         ::testing::ValuesIn(std::vector<ParseCase>{
                             {"Seconds", "120", 120000},
                             {"Zero", "0", 0},
                             {"Huge", "99999999999999", 86400000},
                             {"Empty", "", -1},
                             {"Negative", "-5", -1},
                             {"Fraction", "1.5", -1},
                             {"Words", "soon", -1},
                             {"OtherDateFormat", "Sunday, 06-Nov-94 08:49:37 GMT", -1},
                             {"FutureDate", "{+30}", 30000},
                             {"PastDate", "{-30}", 0},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader
