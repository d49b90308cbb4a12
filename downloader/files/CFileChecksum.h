#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace downloader {

// The digest a finished file must have, written "sha-256=HEX" (the
// algorithm's name in any case, 64 hex digits), and its check over the bytes
// on disk before the file gets its final name. Used by one thread at a time.
class CFileChecksum {
  public:
    // Bytes of one file that belong to the output, in output order.
    struct Range {
        std::string path;
        int64_t offset = 0;
        int64_t length = 0;
    };

    static constexpr const char* kAlgorithm = "sha-256";
    static constexpr size_t kDigestLength = 32;

    // False, with what is wrong in error, unless text is a digest setting.
    static bool Parse(const std::string& text, CFileChecksum& checksum, std::string& error);

    // 0 when the ranges' bytes, one after the other, have the expected
    // digest; kChecksumMismatch with the expected and actual digests in
    // message when not; kReadFailed when a file cannot be opened or holds
    // fewer bytes than its range.
    int32_t Verify(const std::vector<Range>& ranges, std::string& message) const;

    const std::string& ExpectedHex() const { return expectedHex_; }

  private:
    std::string expectedHex_;  // lower case
};

}  // namespace downloader
