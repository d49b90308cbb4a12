#pragma once

#include <optional>
#include <string>
#include <vector>

namespace webinstaller {

// Stateless: the detached Ed25519 signature of a release manifest, checked
// with OpenSSL over the manifest's exact bytes. Keys are given as the
// base64 of their 32 raw bytes (what tools/release/sign-manifest prints and
// the build setting takes); signatures as their 64 raw bytes or the base64
// of them, optionally followed by white space.
class CManifestSignature {
  public:
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kSignatureBytes = 64;
    // A signature file longer than this is refused unread.
    static constexpr size_t kMaxSignatureFile = 1024;

    // The 32 raw bytes of a key in base64; empty when it is not one.
    static std::optional<std::string> DecodeKey(const std::string& base64);
    // The 64 raw bytes of a signature file's content; empty when it is
    // neither form.
    static std::optional<std::string> DecodeSignature(const std::string& text);

    // Whether any of the keys verifies the signature over `message`. Every
    // key is tried (a key that cannot be read verifies nothing), so the time
    // taken does not tell which key matched.
    static bool Verify(const std::string& message, const std::string& signatureFile,
                       const std::vector<std::string>& keys);

  private:
    // Strict base64 with padding: the decoded bytes, or empty.
    static std::optional<std::string> DecodeBase64(const std::string& text, size_t bytes);
    static bool VerifyWith(const std::string& rawKey, const std::string& message,
                           const std::string& signature);
};

}  // namespace webinstaller
