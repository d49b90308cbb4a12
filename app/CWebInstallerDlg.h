#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/CInstallerSettings.h"
#include "app/CPackageDownloader.h"
#include "app/CPackageInstaller.h"
#include "app/IDialogHandler.h"
#include "app/IDialogView.h"
#include "app/IPackageDownloadListener.h"
#include "app/IPackageInstallListener.h"
#include "common/CMutex.h"

namespace webinstaller {

// Runs on the dialog's thread, except OnPackageDownloadFinished and
// OnPackageInstallFinished, which may come from any thread and only take the
// lock, stop a timer and post a message. The progress dialog's logic, apart
// from the toolkit: it prepares the data folder and the log, starts the
// package download one second after it is shown, shows the progress every
// two seconds, logs why the download failed, hides itself while the package
// installer runs the setup program, and closes.
//
// The end of the download is acted upon once, whatever number of times the
// controller reports it, so the setup program runs at most once.
//
// Shutdown order (destructor, after the modal loop): close the log, destroy
// the installer (its thread has ended), destroy the controller (which stops
// the download and deletes its segment files).
class CWebInstallerDlg : public IDialogHandler,
                         public IPackageDownloadListener,
                         public IPackageInstallListener {
  public:
    // Refreshes the progress, every two seconds.
    static constexpr int kProgressTimer = 1;
    // Starts the download, once, one second after the dialog is shown.
    static constexpr int kStartTimer = 3;
    static constexpr int kProgressPeriod = 2000;
    static constexpr int kStartDelay = 1000;
    // Posted when the download has ended.
    static constexpr int kDownloadFinishedMessage = 1026;

    // Prepares the data folder under the settings' root and sets up the log
    // in it; a refused folder leaves the data folder empty and no log.
    CWebInstallerDlg(IDialogView& view, const CInstallerSettings& settings);
    ~CWebInstallerDlg() override;
    CWebInstallerDlg(const CWebInstallerDlg&) = delete;
    CWebInstallerDlg& operator=(const CWebInstallerDlg&) = delete;

    // The answer of DoModal when the data folder was refused: the dialog is
    // not shown, nothing is downloaded and nothing runs.
    static constexpr int kRefused = -1;

    // The program's exit statuses (ExitCode).
    static constexpr int kExitSetupSucceeded = 0;
    static constexpr int kExitFolderRefused = 1;
    static constexpr int kExitDownloadFailed = 2;
    static constexpr int kExitNotVerified = 3;
    static constexpr int kExitSetupFailed = 4;

    // Shows the dialog until it closes (kRefused without a data folder).
    // A setup program that was not run for want of verification is then
    // explained in a message box.
    int DoModal();
    // After DoModal: whether the setup program ran and succeeded, else why
    // not (the kExit values).
    int ExitCode() const;

    void OnInitDialog() override;
    void OnTimer(int id) override;
    void OnMessage(int message) override;

    void OnPackageDownloadFinished(DownloadErrors errors) override;
    void OnPackageInstallFinished() override;

    // Why a download failed, as the user is told.
    enum class Failure {
        NoNetwork,      // no connection, host not found, gave up retrying
        ServerRefused,  // an HTTP error or an answer that cannot be used
        WriteFailed,    // disk full, a file that cannot be written
        NotVerified,    // the download is not the package built in
        Stopped,        // the download was stopped
        Other,
    };
    static Failure FailureOf(int32_t code);
    // The message shown in the window for a download that ended with `code`.
    static std::string FailureMessage(int32_t code);

    // The warning line logged for an error record of a task whose output
    // path is `path`; empty for an HTTP status other than 404 and 500.
    static std::string ErrorLine(int32_t code, const std::string& path);

    const std::string& GetDataFolder() const { return dataFolder_; }
    const std::string& GetTitle() const { return title_; }

  protected:
    // The controller created when the download starts.
    virtual std::unique_ptr<CPackageDownloader> CreateDownloader();

  private:
    void StartDownload();
    void ShowProgress();
    void FinishDownload();

    // Constant after construction.
    IDialogView& view_;
    const CInstallerSettings settings_;
    std::string dataFolder_;

    // Dialog's thread only.
    std::string title_;
    Poco::Timestamp startTime_;
    bool endHandled_ = false;
    TaskList finishedTasks_;
    std::unique_ptr<CPackageInstaller> installer_;
    std::unique_ptr<CPackageDownloader> controller_;

    common::CMutex lock_;
    DownloadErrors errors_ GUARDED_BY(lock_);
    bool downloadEnded_ GUARDED_BY(lock_) = false;
};

}  // namespace webinstaller
