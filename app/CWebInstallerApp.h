#pragma once

#include <functional>
#include <memory>

#include "app/CInstallerSettings.h"
#include "app/IDialogView.h"

namespace webinstaller {

// Runs on the program's main thread: the installer program itself. It shows
// the progress dialog modally, in a window when a display can be opened and
// on the terminal otherwise, and the program ends when the dialog closes.
// Without root (and with a data root that is not the user's own) it shows no
// dialog: it offers to start again through pkexec or says how an
// administrator starts it (exit status 5).
class CWebInstallerApp {
  public:
    // Opens the window view, or answers null when there is no display.
    using WindowOpener = std::function<std::unique_ptr<IDialogView>()>;

    CWebInstallerApp(const CInstallerSettings& settings, WindowOpener openWindow);

    // Shows the dialog until it closes; false: the program ends.
    bool InitInstance();
    // The program's exit status: 0 only when the setup program ran and
    // succeeded (CWebInstallerDlg::ExitCode gives the others).
    int ExitCode() const { return exitCode_; }

  private:
    // Started without root: offers pkexec, or says how to start it.
    void RefuseWithoutRoot(IDialogView& view);

    const CInstallerSettings settings_;
    const WindowOpener openWindow_;
    int exitCode_ = 0;
};

}  // namespace webinstaller
