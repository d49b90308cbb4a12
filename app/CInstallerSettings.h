#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webinstaller {

// A plain value, copied freely and read from any thread: the values that
// are built into the installer (where the package comes from, the digest it
// must have, the affiliate arguments of the setup program, the data folder's
// root and the installer's own version, or where the release manifest is
// and the keys that sign it). BuiltIn() answers the build's
// values; tests fill their own.
struct CInstallerSettings {
    // One package: its URL and the SHA-256 (hexadecimal) the downloaded file
    // must have before it may run (an empty digest lets nothing run), its size
    // in bytes (0: not built in; the download may then have any size) and the
    // local name it is saved under (empty: the engine names it).
    struct Package {
        std::string url;
        std::string sha256;
        int64_t size = 0;
        std::string name;
        // Further URLs of the same file; the download spreads over every
        // one that agrees with the first source that answers.
        std::vector<std::string> mirrors;
        // The setup program's arguments in place of the built-in affiliate
        // ones (a release manifest may name them); the download time
        // ("/D1 <ms>") follows either way.
        std::optional<std::vector<std::string>> arguments{};
    };

    std::string productName;
    std::string dataRoot;
    std::vector<Package> packages;
    // Four numbers joined by ".", or empty.
    std::string version;
    std::string aid;
    std::string subaid;
    // Manifest mode (app/MANIFEST.md) when set: the package is named by the
    // signed release manifest at this URL (its signature at URL + ".sig"),
    // which one of the keys (base64 of raw Ed25519 public keys) must verify;
    // `packages` then gives only the local name. Versions below the minimum
    // (dotted numbers) are refused.
    std::string manifestUrl{};
    std::vector<std::string> manifestKeys{};
    std::string minimumVersion{};

    // Whether a release manifest names the package.
    bool UsesManifest() const { return !manifestUrl.empty(); }

    // The values fixed when the installer was built.
    static CInstallerSettings BuiltIn();
    // The words of a space-separated list (how the build passes the mirrors
    // and the manifest keys).
    static std::vector<std::string> SplitList(const std::string& text);
    // The URLs of the packages, in order.
    std::vector<std::string> Urls() const;
};

}  // namespace webinstaller
