#include "app/CWebInstallerApp.h"

#include <utility>

#include "app/CTerminalView.h"
#include "app/CWebInstallerDlg.h"

namespace webinstaller {

CWebInstallerApp::CWebInstallerApp(const CInstallerSettings& settings, WindowOpener openWindow)
    : settings_(settings), openWindow_(std::move(openWindow)) {}

bool CWebInstallerApp::InitInstance() {
    std::unique_ptr<IDialogView> view = openWindow_ ? openWindow_() : nullptr;
    if (!view) {
        view = std::make_unique<CTerminalView>();
    }
    {
        CWebInstallerDlg dialog(*view, settings_);
        dialog.DoModal();
        exitCode_ = dialog.ExitCode();
    }
    return false;
}

}  // namespace webinstaller
