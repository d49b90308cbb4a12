/*
 * Makes a fresh Ed25519 key pair with OpenSSL's EVP interface and uses it to give the base64
 * public key and signatures over messages, either raw or in base64 with a line end. The key lives
 * only in key_: the constructor creates it or throws, and the destructor frees it.
 */
#include "SigningKey.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace apptest {

SigningKey::SigningKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 ||
        EVP_PKEY_keygen(context, &key_) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(key_);
}

std::string SigningKey::PublicKey() const {
    // An Ed25519 public key is 32 bytes, and the length check rejects any other size.
    std::string raw(32, '\0');
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
            1 ||
        length != raw.size()) {
        throw std::runtime_error("cannot read the public key");
    }
    return Base64(raw);
}

std::string SigningKey::SignRaw(const std::string& message) const {
    // Ed25519 signs the whole message in one EVP_DigestSign call, so the init passes no digest.
    // Its signatures are always 64 bytes.
    std::string signature(64, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool signed_ =
        context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // The context is freed before the check so that it is also released when the method throws.
    EVP_MD_CTX_free(context);
    if (!signed_ || length != signature.size()) {
        throw std::runtime_error("cannot sign");
    }
    return signature;
}

std::string SigningKey::Sign(const std::string& message) const {
    return Base64(SignRaw(message)) + "\n";
}

std::string Base64(const std::string& bytes) {
    // Each 3 input bytes become 4 characters, rounded up, and one more byte holds the NUL that
    // EVP_EncodeBlock writes. For 32 bytes that is (34 / 3) * 4 + 1 = 45, and the returned length
    // 44 trims the NUL off.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace apptest
