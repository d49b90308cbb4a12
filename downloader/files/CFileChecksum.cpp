/*
 * Parses an expected SHA-256 setting and checks a file's bytes on disk against it. Parse accepts
 * the algorithm name in any case, an '=', and exactly 64 hex digits, and stores the digits
 * lower-cased so that Verify can compare them with its own lower-case output by plain string
 * equality. Verify feeds every range, in the order given, into one OpenSSL digest context, so the
 * result is the digest of the ranges laid end to end. An open, read or digest failure yields
 * kReadFailed, never a mismatch.
 */
#include "downloader/files/CFileChecksum.h"

#include <Poco/String.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"

namespace downloader {

namespace {

// Large blocks: the check reads the whole file once, at disk speed.
constexpr size_t kBlockSize = 1 << 20;

// Two lower-case digits per byte, high nibble first: the byte 0xA7 gives "a7".
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

// Lets the unique_ptr free the digest context on each return from Verify.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Closes the descriptor at the end of each range's iteration or on an early return; a negative
// value from a failed open is not closed.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

}  // namespace

bool CFileChecksum::Parse(const std::string& text, CFileChecksum& checksum, std::string& error) {
    const std::string::size_type equals = text.find('=');
    const std::string name = text.substr(0, equals);
    // Without '=' substr takes the whole text as the name, so the npos test is what rejects a bare
    // "sha-256".
    if (equals == std::string::npos || Poco::icompare(name, kAlgorithm) != 0) {
        error = "the checksum must be written " + std::string(kAlgorithm) + "=HEX, got: " + text;
        return false;
    }
    const std::string hex = text.substr(equals + 1);
    // kDigestLength counts bytes; the text needs two hex digits for each.
    if (hex.size() != kDigestLength * 2) {
        error = "a " + std::string(kAlgorithm) + " digest has " +
                std::to_string(kDigestLength * 2) + " hex digits, got " +
                std::to_string(hex.size());
        return false;
    }
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            error = "not a hex digit in the checksum: " + std::string(1, c);
            return false;
        }
    }
    checksum.expectedHex_ = Poco::toLower(hex);
    return true;
}

int32_t CFileChecksum::Verify(const std::vector<Range>& ranges, std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        message = "the digest cannot be computed";
        return common::kReadFailed;
    }
    std::unique_ptr<char[]> block(new char[kBlockSize]);
    for (const Range& range : ranges) {
        // OpenOwnFile returns a negative errno on failure, hence strerror(-file.fd).
        const Descriptor file(common::OpenOwnFile(range.path, O_RDONLY));
        if (file.fd < 0) {
            message =
                "cannot read " + range.path + " to check its digest: " + std::strerror(-file.fd);
            return common::kReadFailed;
        }
        ::posix_fadvise(file.fd, range.offset, range.length, POSIX_FADV_SEQUENTIAL);
        int64_t done = 0;
        while (done < range.length) {
            // At most one block per read: a 2.5 MiB range is read as 1 MiB, 1 MiB and 0.5 MiB.
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(range.length - done, kBlockSize));
            const ssize_t got = ::pread(file.fd, block.get(), want, range.offset + done);
            // A read interrupted by a signal is retried at the same offset.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // A file shorter than its range has no bytes to vouch for.
                message = "cannot read " + range.path + " to check its digest: " +
                          (got < 0 ? std::strerror(errno) : "it ends early");
                return common::kReadFailed;
            }
            // pread may return fewer bytes than asked; only those are hashed, and the next read
            // starts at the advanced done.
            EVP_DigestUpdate(context.get(), block.get(), static_cast<size_t>(got));
            done += got;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        message = "the digest cannot be computed";
        return common::kReadFailed;
    }
    const std::string actual = Hex(digest, length);
    if (actual != expectedHex_) {
        message = std::string(kAlgorithm) + " checksum mismatch: expected " + expectedHex_ +
                  ", got " + actual;
        return common::kChecksumMismatch;
    }
    return common::kSuccess;
}

}  // namespace downloader
