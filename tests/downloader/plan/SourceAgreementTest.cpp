/*
 * Table test of SourceDisagreement, which weighs a mirror's facts against the reference source's
 * and returns an empty string when the mirror may carry ranges, otherwise a reason. Each case
 * gives both SourceFacts as size, range support and validator, the order their initialisers use. A
 * size of -1 stands for a source that names no size. A non-empty reason field is a word the
 * returned text must contain, not the whole text.
 */
#include "downloader/plan/SourceAgreement.h"

#include <gtest/gtest.h>

#include <string>

namespace downloader {
namespace {

struct AgreementCase {
    const char* name;
    SourceFacts reference;
    SourceFacts candidate;
    // Empty: the candidate carries ranges; else a word the reason must hold.
    const char* reason;
};

class SourceAgreementTest : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(SourceAgreementTest, DecidesWhetherAMirrorMayCarryRanges) {
    const std::string why = SourceDisagreement(GetParam().reference, GetParam().candidate);
    // An empty expected reason means the mirror is accepted, so the result itself must be empty.
    if (std::string(GetParam().reason).empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    }
}

// One validator in ETag form and one in HTTP-date form; a tag against a date has nothing to
// compare and is accepted.
const char kTag[] = "\"5f-1000\"";
const char kDate[] = "Tue, 15 Dec 2026 10:00:00 GMT";

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceAgreementTest,
    ::testing::Values(
        AgreementCase{"SameSizeSameTag", {1000, true, kTag}, {1000, true, kTag}, ""},
        AgreementCase{"SameSizeSameDate", {1000, true, kDate}, {1000, true, kDate}, ""},
        AgreementCase{"NoValidatorsSizeAlone", {1000, true, ""}, {1000, true, ""}, ""},
        AgreementCase{
            "TagAgainstDateNothingToCompare", {1000, true, kTag}, {1000, true, kDate}, ""},
        AgreementCase{"MirrorWithoutValidator", {1000, true, kTag}, {1000, true, ""}, ""},
        AgreementCase{"OtherSize", {1000, true, kTag}, {1001, true, kTag}, "1001 bytes"},
        AgreementCase{"NoSizeNamed", {1000, true, ""}, {-1, true, ""}, "names no size"},
        AgreementCase{"OtherTag", {1000, true, kTag}, {1000, true, "\"60-1000\""}, "version"},
        AgreementCase{"WeakTagAgainstStrongOfTheSameKind",
                      {1000, true, kTag},
                      {1000, true, "W/\"5f-1000\""},
                      "version"},
        AgreementCase{"OtherDate",
                      {1000, true, kDate},
                      {1000, true, "Wed, 16 Dec 2026 10:00:00 GMT"},
                      "version"},
        AgreementCase{"MirrorTakesNoRanges", {1000, true, kTag}, {1000, false, kTag}, "ranges"},
        AgreementCase{
            "ReferenceTakesNoRanges", {1000, false, ""}, {1000, true, ""}, "one connection"},
        AgreementCase{"ReferenceSizeUnknown", {-1, true, ""}, {-1, true, ""}, "one connection"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader
