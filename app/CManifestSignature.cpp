/*
 * Checks Ed25519 signatures with OpenSSL. Keys and base64 signatures are decoded under strict
 * length and alphabet rules, then each decoded key gets a fresh verify context over the whole
 * message. A signature file is taken as raw when it has exactly 64 bytes, and as trimmed base64
 * otherwise.
 */
#include "app/CManifestSignature.h"

#include <openssl/evp.h>

#include <memory>

namespace webinstaller {

namespace {

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::optional<std::string> CManifestSignature::DecodeBase64(const std::string& text, size_t bytes) {
    // The one length base64 with padding has for `bytes` bytes.
    const size_t length = (bytes + 2) / 3 * 4;
    // For 32 bytes the length is 44 with one "="; for 64 bytes it is (64 + 2) / 3 * 4 = 88, with
    // (3 - 64 % 3) % 3 = 2 padding characters.
    const size_t padding = (3 - bytes % 3) % 3;
    if (text.size() != length) {
        return std::nullopt;
    }
    for (size_t i = 0; i < length; ++i) {
        // Exactly the last `padding` characters must be "=", so an "=" anywhere earlier is
        // refused.
        const bool pad = i >= length - padding;
        if (pad ? text[i] != '=' : !IsBase64Character(text[i])) {
            return std::nullopt;
        }
    }
    // Room for whole groups: 88 characters decode to 66 bytes, the last two coming from padding.
    std::string decoded(length / 4 * 3, '\0');
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                    reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    if (got != static_cast<int>(decoded.size())) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    decoded.resize(bytes);
    return decoded;
}

std::optional<std::string> CManifestSignature::DecodeKey(const std::string& base64) {
    return DecodeBase64(base64, kKeyBytes);
}

std::optional<std::string> CManifestSignature::DecodeSignature(const std::string& text) {
    // Any text of exactly 64 bytes is taken as raw; base64 of 64 bytes has 88 characters, so the
    // two forms never overlap.
    if (text.size() == kSignatureBytes) {
        return text;
    }
    std::string trimmed = text;
    // Only trailing blanks and line ends are trimmed, so leading white space makes the decode
    // fail.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' ||
                                trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.pop_back();
    }
    return DecodeBase64(trimmed, kSignatureBytes);
}

bool CManifestSignature::VerifyWith(const std::string& rawKey, const std::string& message,
                                    const std::string& signature) {
    // A key of the wrong length gives a null key and so answers false.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(rawKey.data()),
                                    rawKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 signs the message itself, in one call (no digest first).
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool CManifestSignature::Verify(const std::string& message, const std::string& signatureFile,
                                const std::vector<std::string>& keys) {
    const std::optional<std::string> signature = DecodeSignature(signatureFile);
    if (!signature) {
        return false;
    }
    // An empty key list verifies nothing.
    bool verified = false;
    for (const std::string& text : keys) {
        const std::optional<std::string> key = DecodeKey(text);
        const bool matches = key && VerifyWith(*key, message, *signature);
        verified = verified || matches;
    }
    return verified;
}

}  // namespace webinstaller
