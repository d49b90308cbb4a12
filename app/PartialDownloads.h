#pragma once

#include <string>
#include <vector>

#include "app/CInstallerSettings.h"

namespace webinstaller {

// Called on the dialog's thread before each start, in the data folder that
// PrepareDataFolder has checked (the installer's own, nobody else may write
// it). What a stopped or failed download left behind is kept, so that the
// next start resumes it, but only for the package it belongs to:
// - each built-in package with a local name has a stamp "<name>.package"
//   that records the digest and size its partial files belong to;
// - the partial files (".qvsegment_", ".qvpart") of a name that is not
//   built in, or of a built-in name whose stamp is missing or names another
//   digest or size, are removed, and so is an output file left complete
//   under a built-in name (the start would replace it);
// - nothing else in the folder is touched (the log, files the installer
//   does not know).
// Removing takes the name, never what a link points at. A package without a
// local name gives the engine's names, which cannot be told apart: then
// nothing is removed. Answers the names removed, for the log.
std::vector<std::string> KeepOnlyThisPackagesParts(
    const std::string& dataFolder, const std::vector<CInstallerSettings::Package>& packages);

// After the setup programs have run: the stamps go too.
void RemovePackageStamps(const std::string& dataFolder,
                         const std::vector<CInstallerSettings::Package>& packages);

}  // namespace webinstaller
