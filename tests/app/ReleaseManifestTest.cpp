/*
 * Tests CReleaseManifest::Parse against JSON documents built from one known-good manifest. A
 * single field is replaced or left out, and the result is checked, either as a parsed value or as
 * a refusal with its reason. The tables pin down the accepted types, lengths, counts and ranges of
 * each field. Whole documents that are not one JSON object, or that are over the size cap, must
 * also be refused with a non-empty reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CReleaseManifest.h"

namespace webinstaller {
namespace {

// A valid digest: 64 lower-case hexadecimal digits.
const std::string kDigest(64, 'a');

// A good manifest with `field` replaced by `value` (JSON text), or left out
// when value is empty.
std::string ManifestWith(const std::string& field, const std::string& value) {
    // The good manifest; its second URL has an upper-case "FTP" scheme that Parse must accept.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"product", "\"Norvale\""},
        {"version", "\"2.4.1\""},
        {"size", "1000"},
        {"sha256", "\"" + kDigest + "\""},
        {"urls", "[\"http://a.example/setup\", \"FTP://b.example/setup\"]"},
        {"arguments", "[\"/AID\", \"7\"]"},
        {"expires", "\"2030-01-31T12:00:00Z\""},
    };
    std::string json = "{";
    for (const auto& [name, text] : fields) {
        // The named field takes `value`; an empty result omits the field. A separator is added
        // only after the first field, when json holds more than "{".
        const std::string used = name == field ? value : text;
        if (!used.empty()) {
            json += (json.size() > 1 ? ", \"" : "\"") + name + "\": " + used;
        }
    }
    return json + "}";
}

// Every field of the good manifest is read as written, and expires equals ParseTime of the same
// text.
TEST(ReleaseManifestTest, ReadsEveryField) {
    std::string why;
    const auto manifest = CReleaseManifest::Parse(ManifestWith("", ""), why);
    ASSERT_TRUE(manifest) << why;
    EXPECT_EQ(manifest->product, "Norvale");
    EXPECT_EQ(manifest->version.ToString(), "2.4.1");
    EXPECT_EQ(manifest->size, 1000);
    EXPECT_EQ(manifest->sha256, kDigest);
    EXPECT_EQ(manifest->urls,
              (std::vector<std::string>{"http://a.example/setup", "FTP://b.example/setup"}));
    EXPECT_EQ(manifest->arguments, (std::vector<std::string>{"/AID", "7"}));
    EXPECT_EQ(manifest->expires, *CReleaseManifest::ParseTime("2030-01-31T12:00:00Z"));
    EXPECT_EQ(manifest->expires.epochTime(), 1896091200);
}

// 64 'B' come back as 64 'b'. A manifest without "arguments" gives an empty optional, not an empty
// list.
TEST(ReleaseManifestTest, WithoutArgumentsHasNoneAndUpperCaseDigitsAreLowered) {
    std::string why;
    const auto manifest =
        CReleaseManifest::Parse(ManifestWith("sha256", "\"" + std::string(64, 'B') + "\""), why);
    ASSERT_TRUE(manifest) << why;
    EXPECT_EQ(manifest->sha256, std::string(64, 'b'));
    const auto bare = CReleaseManifest::Parse(ManifestWith("arguments", ""), why);
    ASSERT_TRUE(bare) << why;
    EXPECT_FALSE(bare->arguments.has_value());
}

// One field replaced by invalid JSON text, and the fragment the refusal reason must contain.
struct MalformedCase {
    std::string name;
    std::string field;
    std::string value;  // JSON text; empty: the field is left out
    std::string why;    // part of the reason given
};

class MalformedManifestTest : public ::testing::TestWithParam<MalformedCase> {};

// Parse returns a falsy result and writes its reason into `why`.
TEST_P(MalformedManifestTest, IsRefusedWithTheReason) {
    std::string why;
    EXPECT_FALSE(CReleaseManifest::Parse(ManifestWith(GetParam().field, GetParam().value), why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// A JSON array of `count` URLs.
std::string Urls(int count) {
    std::string array = "[";
    for (int i = 0; i < count; ++i) {
        array += (i > 0 ? ", \"" : "\"") + std::string("http://m") + std::to_string(i) + "/s\"";
    }
    return array + "]";
}

const std::string kLongUrl = "\"http://a.example/" + std::string(2040, 'x') + "\"";

// A size too big for int64 fails already as JSON, while a size that fits but is zero, negative or
// too large fails the range check. Urls(17) is one entry over the 16 allowed.
INSTANTIATE_TEST_SUITE_P(
    Fields, MalformedManifestTest,
    ::testing::ValuesIn(std::vector<MalformedCase>{
        {"NoProduct", "product", "", "\"product\" is missing"},
        {"ProductNotAString", "product", "7", "\"product\" is not a string"},
        {"ProductTooLong", "product", "\"" + std::string(65, 'N') + "\"", "longer than 64"},
        {"ProductWithALineEnd", "product", "\"Nor\\nvale\"", "control characters"},
        {"VersionWithLetters", "version", "\"2.4b\"", "\"version\" is not dotted numbers"},
        {"VersionANumber", "version", "2.4", "\"version\" is not a string"},
        {"NoSize", "size", "", "\"size\" is missing"},
        {"SizeAText", "size", "\"1000\"", "not a whole number"},
        {"SizeAFraction", "size", "10.5", "not a whole number"},
        {"SizeZero", "size", "0", "\"size\" is out of range"},
        {"SizeNegative", "size", "-5", "\"size\" is out of range"},
        {"SizeOverTheBound", "size", "68719476737", "\"size\" is out of range"},
        {"SizeOverInt64", "size", "99999999999999999999", "not JSON"},
        {"DigestShort", "sha256", "\"" + std::string(63, 'a') + "\"", "64 hexadecimal"},
        {"DigestNotHex", "sha256", "\"" + std::string(63, 'a') + "g\"", "64 hexadecimal"},
        {"NoUrls", "urls", "", "\"urls\" is missing or not an array"},
        {"UrlsAString", "urls", "\"http://a.example/setup\"", "not an array"},
        {"UrlsEmpty", "urls", "[]", "\"urls\" is empty"},
        {"UrlOfAnotherScheme", "urls", "[\"file:///etc/shadow\"]", "not http, https or ftp"},
        {"UrlWithASpace", "urls", "[\"http://a.example/set up\"]", "not http, https or ftp"},
        {"UrlNotAString", "urls", "[\"http://a.example/s\", 7]", "\"urls\" is not a string"},
        {"UrlTooLong", "urls", "[" + kLongUrl + "]", "longer than 2048"},
        {"TooManyUrls", "urls", Urls(17), "\"urls\" has more than 16 entries"},
        {"ArgumentsAString", "arguments", "\"/AID 7\"", "not an array"},
        {"ArgumentWithANul", "arguments", "[\"/AID\\u0000x\"]", "control characters"},
        {"ArgumentEmpty", "arguments", "[\"\"]", "\"arguments\" is empty"},
        {"ExpiryWithoutZone", "expires", "\"2030-01-31T12:00:00\"", "\"expires\" is not a time"},
        {"ExpiryNotADate", "expires", "\"2030-02-30T12:00:00Z\"", "\"expires\" is not a time"},
        {"ExpiryANumber", "expires", "1896091200", "\"expires\" is not a string"},
        {"NoExpiry", "expires", "", "\"expires\" is missing"},
    }),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Whole documents that cannot yield a manifest.
class MalformedDocumentTest : public ::testing::TestWithParam<std::string> {};

// Only a non-empty reason is required; the wording is not checked.
TEST_P(MalformedDocumentTest, IsRefused) {
    std::string why;
    EXPECT_FALSE(CReleaseManifest::Parse(GetParam(), why));
    EXPECT_FALSE(why.empty());
}

// These documents are empty, not an object, unterminated, missing a value, followed by trailing
// text, or cut off after 40 characters.
INSTANTIATE_TEST_SUITE_P(Documents, MalformedDocumentTest,
                         ::testing::Values("", "[]", "\"text\"", "{", "{\"product\": }",
                                           ManifestWith("", "") + " trailing",
                                           ManifestWith("", "").substr(0, 40)));

// kMaxBytes spaces after "{" keep the document valid JSON but push it over the cap, so it is
// refused by length before parsing.
TEST(ReleaseManifestTest, ADocumentOverTheCapIsNotParsed) {
    std::string padded = ManifestWith("", "");
    padded.insert(1, std::string(CReleaseManifest::kMaxBytes, ' '));
    std::string why;
    EXPECT_FALSE(CReleaseManifest::Parse(padded, why));
    EXPECT_NE(why.find("longer than 65536 bytes"), std::string::npos) << why;
}

}  // namespace
}  // namespace webinstaller
