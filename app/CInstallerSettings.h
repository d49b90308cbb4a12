#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webinstaller {

// A plain value, copied freely and read from any thread: the values that
// are built into the installer (where the package comes from, the digest it
// must have, the affiliate arguments of the setup program, the data folder's
// root and the installer's own version). BuiltIn() answers the build's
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
    };

    std::string productName;
    std::string dataRoot;
    std::vector<Package> packages;
    // Four numbers joined by ".", or empty.
    std::string version;
    std::string aid;
    std::string subaid;

    // The values fixed when the installer was built.
    static CInstallerSettings BuiltIn();
    // The URLs in a space-separated list (how the build passes the mirrors).
    static std::vector<std::string> SplitUrlList(const std::string& text);
    // The URLs of the packages, in order.
    std::vector<std::string> Urls() const;
};

}  // namespace webinstaller
