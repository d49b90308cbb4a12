#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CInstallerSettings.h"
#include "app/CReleaseManifest.h"
#include "app/CVersion.h"

namespace webinstaller {

// Stateless: whether a downloaded release manifest may name the setup
// program, in this order, the first failure deciding (app/MANIFEST.md):
//  1. at most 64 KiB (ManifestTooLarge);
//  2. its signature verifies with a built-in key, over its exact bytes,
//     before a single field is read (ManifestSignatureBad);
//  3. it parses, every field bounded (ManifestMalformed);
//  4. it names the installer's product (ManifestWrongProduct);
//  5. it has not expired (ManifestExpired);
//  6. its version is not below the floor (ManifestVersionTooLow).
class CManifestCheck {
  public:
    struct Rules {
        std::string product;
        // Base64 of the raw Ed25519 public keys.
        std::vector<std::string> keys;
        // Empty: the floor is unknown (an untrusted record) and every
        // version is refused; `floorWhy` then says why.
        std::optional<CVersion> floor;
        std::string floorWhy;
        Poco::Timestamp now;
    };
    struct Verdict {
        // 0, or the ResultCodeList code of the refusal.
        int32_t code = 0;
        // Why it was refused, for the log.
        std::string why;
        std::optional<CReleaseManifest> manifest;
    };

    static Verdict Check(const std::string& manifest, const std::string& signature,
                         const Rules& rules);
    // The package a verified manifest names, saved under the built-in local
    // name (a server never chooses a name on disk).
    static CInstallerSettings::Package PackageOf(const CReleaseManifest& manifest,
                                                 const std::string& localName);

  private:
    static Verdict Refuse(int32_t code, const std::string& why);
    // Steps 4 to 6 on a parsed manifest.
    static Verdict Judge(CReleaseManifest manifest, const Rules& rules);
};

}  // namespace webinstaller
