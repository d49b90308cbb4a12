#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CVersion.h"

namespace webinstaller {

// A plain value: what a release manifest says, read from its JSON text only
// after its signature has been verified (app/MANIFEST.md). The document:
//
//   {"product": "Norvale", "version": "2.4.1", "size": 1548288,
//    "sha256": "<64 hex digits>",
//    "urls": ["https://a.example/setup", "ftp://b.example/setup"],
//    "arguments": ["/AID", "0"],            (optional)
//    "expires": "2026-09-30T00:00:00Z"}
//
// Every value is bounded and checked before use; other fields are ignored.
struct CReleaseManifest {
    static constexpr size_t kMaxBytes = 64 * 1024;
    static constexpr size_t kMaxProductName = 64;
    static constexpr int64_t kMaxSize = int64_t{64} * 1024 * 1024 * 1024;
    static constexpr size_t kMaxUrls = 16;
    static constexpr size_t kMaxUrlLength = 2048;
    static constexpr size_t kMaxArguments = 64;
    static constexpr size_t kMaxArgumentLength = 1024;

    std::string product;
    CVersion version;
    int64_t size = 0;
    // Lower-case hexadecimal.
    std::string sha256;
    // The first is the download's URL, the others its mirrors.
    std::vector<std::string> urls;
    // Replace the built-in affiliate arguments when present.
    std::optional<std::vector<std::string>> arguments;
    Poco::Timestamp expires;

    // The manifest, or empty with `why` saying which field is wrong.
    static std::optional<CReleaseManifest> Parse(const std::string& json, std::string& why);
    // An http://, https:// or ftp:// URL (scheme in any case) without
    // control characters, spaces, quotes or backslashes.
    static bool IsUsableUrl(const std::string& url);
    // "YYYY-MM-DDTHH:MM:SSZ", a time in UTC; empty otherwise.
    static std::optional<Poco::Timestamp> ParseTime(const std::string& text);
};

}  // namespace webinstaller
