#pragma once

#include <Poco/Timestamp.h>

#include <string>
#include <vector>

#include "app/CInstallerSettings.h"
#include "app/CManifestCheck.h"
#include "app/IPackageDownloadListener.h"

namespace webinstaller {

// Used on the dialog's thread, in the data folder that PrepareDataFolder has
// checked. The first stage of a run in manifest mode: the release manifest
// and its signature are downloaded into the data folder by the package
// download controller (the engine's time bounds, retries, proxies and TLS;
// the manifest's size cap is the engine's largest file, so nothing past
// 64 KiB is written), then read back under the same cap, removed, and
// checked (CManifestCheck) against the built-in keys, product and floor.
class CManifestResolver {
  public:
    static constexpr char kManifestName[] = "release-manifest.json";
    static constexpr char kSignatureName[] = "release-manifest.json.sig";

    CManifestResolver(const CInstallerSettings& settings, const std::string& dataFolder);

    // Removes what an earlier fetch left (the files, complete or partial):
    // a manifest is never resumed. Answers the names removed.
    std::vector<std::string> RemoveLeftovers() const;
    // The two downloads, as the controller takes them (URL, local name,
    // largest size), the manifest first.
    std::vector<CInstallerSettings::Package> Downloads() const;
    // After the controller has reported: what came of it. The verdict's
    // manifest names the package when its code is 0.
    CManifestCheck::Verdict Resolve(const DownloadErrors& errors, Poco::Timestamp now) const;

  private:
    // Why the downloads failed, as a refusal.
    CManifestCheck::Verdict Failed(const DownloadErrors& errors) const;
    // The file's bytes (at most `cap`); false with `why` when it is not our
    // own regular file or is longer.
    bool ReadFile(const std::string& name, size_t cap, std::string& bytes, std::string& why) const;
    CManifestCheck::Rules Rules(Poco::Timestamp now) const;

    const CInstallerSettings settings_;
    const std::string dataFolder_;
};

}  // namespace webinstaller
