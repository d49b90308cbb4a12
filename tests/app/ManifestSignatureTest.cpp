/*
 * Tests CManifestSignature::Verify and CManifestSignature::DecodeKey using the two
 * apptest::SigningKey objects each fixture instance holds. The accepting test signs kManifest with
 * key in four encodings and checks each one against a key list holding key alone, and against a
 * list where key comes second after other. The refusal suite has one RefusalCase per way of
 * breaking the input, and every case must fail Verify. The last test checks that DecodeKey returns
 * bytes only for padded Base64 of exactly 32 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SigningKey.h"
#include "app/CManifestSignature.h"

namespace webinstaller {
namespace {

// The one manifest that gets signed; the refusal cases change it by one byte or add a byte after
// signing it.
const std::string kManifest = "{\"product\": \"Norvale\"}\n";

class ManifestSignatureTest : public ::testing::Test {
  protected:
    apptest::SigningKey key;
    // Never signs in the accepting test, so listing its public key first shows that a non-matching
    // key earlier in the list does not block a later match.
    apptest::SigningKey other;
};

// The release's key verifies its signature in either form, also when it is
// not the first key the installer carries (a key being rotated in).
TEST_F(ManifestSignatureTest, AcceptsARawOrBase64SignatureByAnyBuiltInKey) {
    for (const std::string& signature :
         {key.SignRaw(kManifest), key.Sign(kManifest), apptest::Base64(key.SignRaw(kManifest)),
          apptest::Base64(key.SignRaw(kManifest)) + " \r\n"}) {
        EXPECT_TRUE(CManifestSignature::Verify(kManifest, signature, {key.PublicKey()}));
        EXPECT_TRUE(
            CManifestSignature::Verify(kManifest, signature, {other.PublicKey(), key.PublicKey()}));
    }
}

// The members are plain function pointers, so each case must be a captureless lambda or a free
// function. A capturing lambda would not convert.
struct RefusalCase {
    std::string name;
    // The manifest, signature and keys the check gets, from the test's keys.
    std::string (*manifest)();
    std::string (*signature)(const apptest::SigningKey& key, const apptest::SigningKey& other);
    std::vector<std::string> (*keys)(const apptest::SigningKey& key,
                                     const apptest::SigningKey& other);
};

class SignatureRefusalTest : public ManifestSignatureTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignatureRefusalTest, VerifiesNothing) {
    // The key pair comes from the fixture, so each case builds its signature and key list from the
    // keys of its own test instance.
    EXPECT_FALSE(CManifestSignature::Verify(GetParam().manifest(), GetParam().signature(key, other),
                                            GetParam().keys(key, other)));
}

using Key = apptest::SigningKey;
std::string Same() {
    return kManifest;
}
std::vector<std::string> OwnKey(const Key& key, const Key&) {
    return {key.PublicKey()};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureRefusalTest,
    ::testing::ValuesIn(std::vector<RefusalCase>{
        {"OneByteChanged", [] { return std::string("{\"product\": \"Norvalf\"}\n"); },
         [](const Key& key, const Key&) { return key.Sign(kManifest); }, OwnKey},
        {"AByteAdded", [] { return kManifest + " "; },
         [](const Key& key, const Key&) { return key.Sign(kManifest); }, OwnKey},
        {"AnotherKey", Same, [](const Key&, const Key& other) { return other.Sign(kManifest); },
         OwnKey},
        {"NoKeys", Same, [](const Key& key, const Key&) { return key.Sign(kManifest); },
         [](const Key&, const Key&) { return std::vector<std::string>{}; }},
        {"AKeyThatIsNotBase64", Same,
         [](const Key& key, const Key&) { return key.Sign(kManifest); },
         [](const Key& key, const Key&) {
             // Replacing index 3 of the encoded key with '*' puts a character outside the Base64
             // alphabet into an otherwise valid key.
             return std::vector<std::string>{key.PublicKey().replace(3, 1, "*")};
         }},
        {"AKeyCutShort", Same, [](const Key& key, const Key&) { return key.Sign(kManifest); },
         [](const Key& key, const Key&) {
             // Valid Base64 of 31 bytes, one byte short of the 32 that DecodeKey requires.
             return std::vector<std::string>{apptest::Base64(std::string(31, 'k'))};
         }},
        {"ASignatureCutShort", Same,
         [](const Key& key, const Key&) { return key.SignRaw(kManifest).substr(0, 63); }, OwnKey},
        {"ASignatureWithABitFlipped", Same,
         [](const Key& key, const Key&) {
             std::string raw = key.SignRaw(kManifest);
             // XOR with 1 flips the lowest bit of byte 10 and leaves the length unchanged.
             raw[10] = static_cast<char>(raw[10] ^ 1);
             return raw;
         },
         OwnKey},
        {"ASignatureWithTextBeforeIt", Same,
         [](const Key& key, const Key&) { return " " + key.Sign(kManifest); }, OwnKey},
        {"AnEmptySignature", Same, [](const Key&, const Key&) { return std::string(); }, OwnKey},
    }),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(ManifestKeyTest, DecodesOnlyThirtyTwoBytesOfPaddedBase64) {
    EXPECT_EQ(CManifestSignature::DecodeKey(apptest::Base64(std::string(32, 'k'))),
              std::string(32, 'k'));
    // 33 bytes is still valid Base64, so the length alone must cause the refusal.
    EXPECT_FALSE(CManifestSignature::DecodeKey(apptest::Base64(std::string(33, 'k'))));
    EXPECT_FALSE(CManifestSignature::DecodeKey(""));
    std::string unpadded = apptest::Base64(std::string(32, 'k'));
    // Base64 of 32 bytes is 44 characters and ends in one '=' pad, so this drops the padding and
    // leaves 43 characters.
    unpadded.pop_back();
    EXPECT_FALSE(CManifestSignature::DecodeKey(unpadded));
}

}  // namespace
}  // namespace webinstaller
