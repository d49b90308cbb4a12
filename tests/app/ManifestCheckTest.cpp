/*
 * Feeds CManifestCheck::Check manifest texts signed at test time and checks the code of each
 * verdict. The fixture supplies rules for the product "Norvale": the fixture key's public half, a
 * version floor, and a fixed "now" of 2029-06-01. Check signs exactly the text it is given with
 * that key. One test shows the signature is checked before parsing. A parameterised table covers
 * the version floor, product, expiry, malformed and size-cap boundaries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SigningKey.h"
#include "app/CManifestCheck.h"
#include "common/ResultCodes.h"

namespace webinstaller {
namespace {

// A manifest's text with the given version, product and expiry.
std::string Manifest(const std::string& version = "2.0", const std::string& product = "Norvale",
                     const std::string& expires = "2030-01-01T00:00:00Z") {
    // The size is 12 and the digest is 64 'c' characters. Of the two URLs, the first becomes the
    // package URL and the second a mirror.
    return "{\"product\": \"" + product + "\", \"version\": \"" + version +
           "\", \"size\": 12, \"sha256\": \"" + std::string(64, 'c') +
           "\", \"urls\": [\"http://a.example/s\", \"https://b.example/s\"], \"expires\": \"" +
           expires + "\"}";
}

class ManifestCheckTest : public ::testing::Test {
  protected:
    CManifestCheck::Rules Rules(const std::string& floor = "1.5") const {
        CManifestCheck::Rules rules;
        rules.product = "Norvale";
        rules.keys = {key.PublicKey()};
        rules.floor = CVersion::Parse(floor);
        // Fixed at 2029-06-01 00:00:00Z, so the expiry cases are exact to the second relative to
        // this instant.
        rules.now = *CReleaseManifest::ParseTime("2029-06-01T00:00:00Z");
        return rules;
    }
    CManifestCheck::Verdict Check(const std::string& manifest,
                                  const CManifestCheck::Rules& rules) const {
        // The fixture key signs the text unchanged, so a case can only fail the signature check by
        // signing with another key.
        return CManifestCheck::Check(manifest, key.Sign(manifest), rules);
    }

    apptest::SigningKey key;
};

TEST_F(ManifestCheckTest, AGoodManifestNamesThePackageUnderTheBuiltInName) {
    const CManifestCheck::Verdict verdict = Check(Manifest(), Rules());
    ASSERT_EQ(verdict.code, 0) << verdict.why;
    ASSERT_TRUE(verdict.manifest);
    const CInstallerSettings::Package package =
        CManifestCheck::PackageOf(*verdict.manifest, "norvale-setup");
    EXPECT_EQ(package.url, "http://a.example/s");
    EXPECT_EQ(package.mirrors, std::vector<std::string>{"https://b.example/s"});
    EXPECT_EQ(package.sha256, std::string(64, 'c'));
    EXPECT_EQ(package.size, 12);
    EXPECT_EQ(package.name, "norvale-setup");
    EXPECT_FALSE(package.arguments.has_value());
}

// The signature comes before any field is read: a document that is not even
// JSON is refused for its signature when no key signed it, and as malformed
// only when one did.
TEST_F(ManifestCheckTest, TheSignatureIsCheckedBeforeTheDocumentIsRead) {
    const std::string garbage = "{not json";
    apptest::SigningKey stranger;
    EXPECT_EQ(CManifestCheck::Check(garbage, stranger.Sign(garbage), Rules()).code,
              common::kManifestSignatureBad);
    // With the trusted key the signature passes, and only then does parsing fail.
    EXPECT_EQ(Check(garbage, Rules()).code, common::kManifestMalformed);
}

struct VerdictCase {
    std::string name;
    std::string manifest;
    std::string floor;  // empty: an untrusted record, no floor
    int32_t code;
};

class ManifestVerdictTest : public ManifestCheckTest,
                            public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ManifestVerdictTest, HasItsOwnCode) {
    const CManifestCheck::Verdict verdict = Check(GetParam().manifest, Rules(GetParam().floor));
    EXPECT_EQ(verdict.code, GetParam().code) << verdict.why;
    // A manifest comes back exactly when the code is 0.
    EXPECT_EQ(verdict.manifest.has_value(), GetParam().code == 0);
}

// Boundaries shown here: 1.5.0 equals floor 1.5 and is accepted, so trailing zeros do not count.
// The product match is case-sensitive. An expiry equal to "now" is already expired, while one
// second later passes. The padding alone is 65,536 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestVerdictTest,
    ::testing::ValuesIn(std::vector<VerdictCase>{
        {"AtTheFloor", Manifest("1.5.0"), "1.5", 0},
        {"BelowTheFloor", Manifest("1.4.9"), "1.5", common::kManifestVersionTooLow},
        {"NoFloorRefusesEveryVersion", Manifest("99"), "", common::kManifestVersionTooLow},
        {"AnotherProduct", Manifest("2.0", "Norvale Pro"), "1.5", common::kManifestWrongProduct},
        {"ProductInAnotherCase", Manifest("2.0", "norvale"), "1.5", common::kManifestWrongProduct},
        {"ExpiredASecondAgo", Manifest("2.0", "Norvale", "2029-05-31T23:59:59Z"), "1.5",
         common::kManifestExpired},
        {"ExpiringNow", Manifest("2.0", "Norvale", "2029-06-01T00:00:00Z"), "1.5",
         common::kManifestExpired},
        {"ExpiringInASecond", Manifest("2.0", "Norvale", "2029-06-01T00:00:01Z"), "1.5", 0},
        {"Malformed", "{\"product\": \"Norvale\"}", "1.5", common::kManifestMalformed},
        {"OverTheCap", Manifest() + std::string(64 * 1024, ' '), "1.5", common::kManifestTooLarge},
    }),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webinstaller
