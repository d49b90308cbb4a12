/*
 * Fills the settings from values the build defines as macros: a single package whose mirrors, like
 * the manifest keys, come from a space-separated list split into words.
 */
#include "app/CInstallerSettings.h"

#include <sstream>

namespace webinstaller {

CInstallerSettings CInstallerSettings::BuiltIn() {
    CInstallerSettings settings;
    settings.productName = WEBINSTALLER_PRODUCT_NAME;
    settings.dataRoot = WEBINSTALLER_DATA_ROOT;
    settings.packages = {{WEBINSTALLER_PACKAGE_URL, WEBINSTALLER_PACKAGE_SHA256,
                          WEBINSTALLER_PACKAGE_SIZE, WEBINSTALLER_PACKAGE_NAME,
                          SplitList(WEBINSTALLER_PACKAGE_MIRRORS)}};
    settings.version = WEBINSTALLER_VERSION;
    settings.aid = WEBINSTALLER_AID;
    settings.subaid = WEBINSTALLER_SUBAID;
    settings.manifestUrl = WEBINSTALLER_MANIFEST_URL;
    settings.manifestKeys = SplitList(WEBINSTALLER_MANIFEST_KEYS);
    settings.minimumVersion = WEBINSTALLER_MINIMUM_VERSION;
    return settings;
}

std::vector<std::string> CInstallerSettings::SplitList(const std::string& text) {
    std::vector<std::string> urls;
    std::istringstream words(text);
    // Extraction skips every run of white space, so "a  b " gives {"a", "b"} and an empty or blank
    // list gives no words.
    for (std::string url; words >> url;) {
        urls.push_back(url);
    }
    return urls;
}

std::vector<std::string> CInstallerSettings::Urls() const {
    std::vector<std::string> urls;
    for (const Package& package : packages) {
        urls.push_back(package.url);
    }
    return urls;
}

}  // namespace webinstaller
