#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "app/CInstallerSettings.h"
#include "app/CWebInstallerApp.h"
#include "app/Translation.h"
#include "app/gtk/CGtkDialogView.h"

#ifdef WEBINSTALLER_TEST_BUILD
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace
#endif

// The installer reads no command line and no configuration: everything it
// needs is built in.
int main() {
    // Root creates every file of the run: none of them is for anyone else.
    ::umask(077);
    // The catalogues are the package's own, in a folder only root may change.
    webinstaller::BindTranslations(WEBINSTALLER_LOCALE_DIR);
    webinstaller::CInstallerSettings settings = webinstaller::CInstallerSettings::BuiltIn();
#ifdef WEBINSTALLER_TEST_BUILD
    // Test builds only: the local server and the data root are chosen by the
    // test that runs the program; the digest, size and name are built in.
    settings.packages.at(0) = {Environment("WEBINSTALLER_TEST_URL"),
                               WEBINSTALLER_TEST_PACKAGE_SHA256,
                               WEBINSTALLER_TEST_PACKAGE_SIZE,
                               WEBINSTALLER_TEST_PACKAGE_NAME,
                               {}};
    settings.dataRoot = Environment("WEBINSTALLER_TEST_DATA_ROOT");
    // Manifest mode when the test names a manifest: the keys are made and
    // the manifest signed at test time.
    settings.manifestUrl = Environment("WEBINSTALLER_TEST_MANIFEST_URL");
    if (settings.UsesManifest()) {
        settings.manifestKeys =
            webinstaller::CInstallerSettings::SplitList(Environment("WEBINSTALLER_TEST_KEYS"));
        settings.minimumVersion = Environment("WEBINSTALLER_TEST_MINIMUM_VERSION");
        settings.packages.at(0).sha256.clear();
        settings.packages.at(0).size = 0;
    }
#endif
    webinstaller::CWebInstallerApp app(settings, &webinstaller::CGtkDialogView::Open);
    // InitInstance answers false once the dialog has closed: the program ends.
    app.InitInstance();
    return app.ExitCode();
}
