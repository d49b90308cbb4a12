/*
 * Decides whether a manifest's bytes and detached signature may name the package. The answer is a
 * Verdict whose code is 0 with the parsed manifest, or a refusal code and reason. Check runs the
 * byte-level steps (size cap, then signature, then parsing) and hands the parsed manifest to Judge
 * for product, expiry and version floor. PackageOf then turns an accepted manifest into a package
 * for the download.
 */
#include "app/CManifestCheck.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include <utility>

#include "app/CManifestSignature.h"
#include "common/ResultCodes.h"

namespace webinstaller {

CManifestCheck::Verdict CManifestCheck::Refuse(int32_t code, const std::string& why) {
    Verdict verdict;
    verdict.code = code;
    verdict.why = why;
    return verdict;
}

CManifestCheck::Verdict CManifestCheck::Check(const std::string& manifest,
                                              const std::string& signature, const Rules& rules) {
    // The size is tested first, so no larger input reaches the signature check.
    if (manifest.size() > CReleaseManifest::kMaxBytes) {
        return Refuse(common::kManifestTooLarge,
                      "the manifest has " + std::to_string(manifest.size()) + " bytes, at most " +
                          std::to_string(CReleaseManifest::kMaxBytes) + " are read");
    }
    // The signature covers the raw bytes, so nothing is parsed from a manifest that does not
    // verify.
    if (!CManifestSignature::Verify(manifest, signature, rules.keys)) {
        return Refuse(common::kManifestSignatureBad,
                      "the signature does not verify with any of the " +
                          std::to_string(rules.keys.size()) + " built-in keys");
    }
    std::string why;
    std::optional<CReleaseManifest> parsed = CReleaseManifest::Parse(manifest, why);
    if (!parsed) {
        return Refuse(common::kManifestMalformed, "the signed manifest cannot be used: " + why);
    }
    return Judge(std::move(*parsed), rules);
}

CManifestCheck::Verdict CManifestCheck::Judge(CReleaseManifest manifest, const Rules& rules) {
    if (manifest.product != rules.product) {
        return Refuse(common::kManifestWrongProduct, "the manifest is for \"" + manifest.product +
                                                         "\", not \"" + rules.product + "\"");
    }
    // A manifest that expires exactly at `now` is already refused.
    if (manifest.expires <= rules.now) {
        return Refuse(common::kManifestExpired,
                      "the manifest expired at " +
                          Poco::DateTimeFormatter::format(manifest.expires,
                                                          Poco::DateTimeFormat::ISO8601_FORMAT));
    }
    // With no trusted floor every manifest is refused, whatever its version.
    if (!rules.floor) {
        return Refuse(common::kManifestVersionTooLow,
                      "the record of the installed version cannot be trusted (" + rules.floorWhy +
                          "): no version can be shown to be at or above it; an administrator "
                          "who removes the record lets the installer write it anew");
    }
    // A version equal to the floor is accepted.
    if (manifest.version < *rules.floor) {
        return Refuse(common::kManifestVersionTooLow,
                      "the manifest offers version " + manifest.version.ToString() +
                          ", below the lowest accepted, " + rules.floor->ToString());
    }
    Verdict verdict;
    verdict.manifest = std::move(manifest);
    return verdict;
}

CInstallerSettings::Package CManifestCheck::PackageOf(const CReleaseManifest& manifest,
                                                      const std::string& localName) {
    // The first URL is the main source and the rest become mirrors, so this expects a manifest
    // with at least one URL.
    CInstallerSettings::Package package;
    package.url = manifest.urls.front();
    package.sha256 = manifest.sha256;
    package.size = manifest.size;
    package.name = localName;
    package.mirrors.assign(manifest.urls.begin() + 1, manifest.urls.end());
    package.arguments = manifest.arguments;
    return package;
}

}  // namespace webinstaller
