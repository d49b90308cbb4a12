#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace apptest {

// Used by the test thread that owns it. A fresh Ed25519 key pair made with
// OpenSSL, to sign manifests the way a release does.
class SigningKey {
  public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Base64 of the 32 raw bytes of the public key (the build setting's form).
    std::string PublicKey() const;
    // The 64 raw bytes of the signature over `message`.
    std::string SignRaw(const std::string& message) const;
    // The same in base64 with a line end, as the signing tool writes it.
    std::string Sign(const std::string& message) const;

  private:
    EVP_PKEY* key_ = nullptr;
};

std::string Base64(const std::string& bytes);

}  // namespace apptest
