/*
 * Checks administrator rights and then hands the whole run to CWebInstallerDlg. The view is the
 * window when the opener gives one, and the terminal otherwise. The exit status comes from the
 * dialog, or is kExitNotAdministrator when the run is refused.
 */
#include "app/CWebInstallerApp.h"

#include <unistd.h>

#include <utility>

#include "app/AdminRights.h"
#include "app/CTerminalView.h"
#include "app/CWebInstallerDlg.h"
#include "app/Translation.h"

namespace webinstaller {

CWebInstallerApp::CWebInstallerApp(const CInstallerSettings& settings, WindowOpener openWindow)
    : settings_(settings), openWindow_(std::move(openWindow)) {}

bool CWebInstallerApp::InitInstance() {
    std::unique_ptr<IDialogView> view = openWindow_ ? openWindow_() : nullptr;
    if (!view) {
        view = std::make_unique<CTerminalView>();
    }
    // Root is enough, and so is a data root the user owns. In any other case no dialog is built
    // and the exit status stays kExitNotAdministrator (5).
    if (!CAdminRights::IsAdministrator() && !CAdminRights::OwnsFolder(settings_.dataRoot)) {
        exitCode_ = CWebInstallerDlg::kExitNotAdministrator;
        RefuseWithoutRoot(*view);
        return false;
    }
    {
        CWebInstallerDlg dialog(*view, settings_);
        dialog.DoModal();
        exitCode_ = dialog.ExitCode();
    }
    return false;
}

void CWebInstallerApp::RefuseWithoutRoot(IDialogView& view) {
    const std::string program = CAdminRights::ProgramPath();
    // The pkexec offer needs three things: a window, an executable pkexec and a running agent. If
    // the user declines, the function returns without the message box. If RestartThroughPkexec
    // returns, the user is shown the manual command instead.
    if (view.IsWindow() && ::access(CAdminRights::kPkexec, X_OK) == 0 &&
        CAdminRights::AgentRunning()) {
        if (!view.AskRestartAsAdministrator(
                Tr("The installer needs administrator rights."),
                Format(Tr("It installs {} for every user of this computer. Start it again as "
                          "administrator? You will be asked for an administrator's password."),
                       {settings_.productName}))) {
            return;
        }
        CAdminRights::RestartThroughPkexec(program);
    }
    view.GetMessageBox().Show(Format(Tr("The installer must run as administrator (root). "
                                        "Start it with:\n{}"),
                                     {CAdminRights::ManualCommand(program)}),
                              Tr("Installer"), IMessageBox::Icon::Error);
}

}  // namespace webinstaller
