/*
 * Checks, one test case per row, that ExitStatusOf turns each listed result code into its expected
 * process exit status. Each row of the table pairs a code from common::ResultCodes with one
 * status. Status 1 covers the URL, protocol, redirect, proxy and worker failures, and the statuses
 * from 3 to 11 each cover one group of codes. Several HTTP status codes, all wrapped by
 * HttpStatusCode, share status 6.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "common/ResultCodes.h"

namespace segfetch {
namespace {

// One row of the table: the code given to ExitStatusOf and the status it must return.
struct StatusCase {
    int32_t code;
    int status;
};

class ExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

// A script tells the kinds of failure apart by the exit status alone.
TEST_P(ExitStatusTest, EachKindOfFailureHasItsStatus) {
    EXPECT_EQ(ExitStatusOf(GetParam().code), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitStatusTest,
                         ::testing::ValuesIn(std::vector<StatusCase>{
                             {common::kHostNameUnresolved, 3},
                             {common::kHostNotFound, 4},  // refused or no answer
                             {common::kHttpError, 4},     // no status at all
                             {common::kConnectionBroken, 4},
                             {common::kTooManyRetries, 4},
                             {common::kTimeLimitReached, 4},
                             {common::kTlsCertificateRefused, 5},
                             {common::kTlsFailed, 5},
                             {common::kHttpsDowngradeRefused, 5},
                             {common::HttpStatusCode(404), 6},
                             {common::HttpStatusCode(403), 6},
                             {common::HttpStatusCode(503), 6},
                             {common::kBadContentLength, 6},
                             {common::kTooManyInterimAnswers, 6},
                             {common::kLoginFailed, 7},
                             {common::kFtpFileNotFound, 7},
                             {common::kFtpReplyTooLong, 7},
                             {common::kDestinationMissing, 8},
                             {common::kWriteFailed, 8},
                             {common::kWriterFailed, 8},
                             {common::kHeaderCreateFailed, 8},
                             {common::kChecksumMismatch, 9},
                             {common::kFileTooLarge, 10},
                             {common::kHeaderDamaged, 11},
                             {common::kPartIncomplete, 11},
                             {common::kPartMissing, 11},
                             {common::kUnsupportedProtocol, 1},
                             {common::kMalformedUrl, 1},
                             {common::kRedirectLoop, 1},
                             {common::kProxyUnusable, 1},
                             {common::kStartWorkersFailed, 1},
                         }),
                         [](const auto& info) {
                             // Each case is named after its negated code, so a code of -10504
                             // gives "Minus10504". googletest accepts only letters, digits and
                             // underscores in names and needs each name to be unique, so every
                             // code in the table must be negative and appear just once.
                             return "Minus" + std::to_string(-info.param.code);
                         });

}  // namespace
}  // namespace segfetch
