#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CInstallerSettings.h"
#include "app/CPackageDownloader.h"
#include "app/CPackageInstaller.h"
#include "app/CTransferMeter.h"
#include "app/CVersion.h"
#include "app/IDialogHandler.h"
#include "app/IDialogView.h"
#include "app/IPackageDownloadListener.h"
#include "app/IPackageInstallListener.h"
#include "common/CMutex.h"

namespace webinstaller {

// Runs on the dialog's thread, except OnPackageDownloadFinished,
// OnSetupVerified and OnPackageInstallFinished, which may come from any thread
// and only take the lock, stop a timer and post a message. The progress
// dialog's logic, apart from the toolkit: it prepares the data folder and the
// log, starts the package download one second after it is shown (in the
// background: planning and retries never hold up the window), shows what it
// is doing and the progress twice a second, asks before it stops, explains a
// failure and offers to retry (the next run resumes what came), hides itself
// while the package installer runs the setup program, and closes.
//
// In manifest mode (app/MANIFEST.md) a run has two stages on the same
// controller machinery: the release manifest and its signature first
// (CManifestResolver checks them on the dialog's thread once they are in),
// then the package the manifest names; a refused manifest is reported like
// a failed download, with its own message and exit status, and after a
// successful run the installed version becomes the floor.
//
// The end of a run is acted upon once, whatever number of times the
// controller reports it, so the setup program runs at most once. A question
// to the user runs a loop of its own: the end of the download that comes
// meanwhile waits for the answer.
//
// Shutdown order (destructor, after the modal loop): destroy the installer
// (its thread has ended), destroy the controller (which stops the download
// and keeps its segment files for the next start), close the log.
class CWebInstallerDlg : public IDialogHandler,
                         public IPackageDownloadListener,
                         public IPackageInstallListener {
  public:
    // Refreshes the progress, twice a second.
    static constexpr int kProgressTimer = 1;
    // Starts the download, once, one second after the dialog is shown.
    static constexpr int kStartTimer = 3;
    static constexpr int kProgressPeriod = 500;
    static constexpr int kStartDelay = 1000;
    // Posted when the download has ended.
    static constexpr int kDownloadFinishedMessage = 1026;
    // Posted when a setup program has been verified and waits to start.
    static constexpr int kSetupVerifiedMessage = 1027;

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
    static constexpr int kExitNotAdministrator = 5;
    // A release manifest was refused (manifest mode); nothing was run.
    static constexpr int kExitManifestUnavailable = 6;
    static constexpr int kExitManifestTooLarge = 7;
    static constexpr int kExitManifestUnsigned = 8;
    static constexpr int kExitManifestMalformed = 9;
    static constexpr int kExitManifestExpired = 10;
    static constexpr int kExitManifestWrongProduct = 11;
    static constexpr int kExitManifestOldVersion = 12;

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
    void OnCancel() override;

    void OnPackageDownloadFinished(DownloadErrors errors) override;
    void OnSetupVerified() override;
    void OnPackageInstallFinished() override;

    // Why a download failed, as the user is told.
    enum class Failure {
        NoNetwork,      // no connection, host not found, gave up retrying
        Stalled,        // the server answered, then stopped sending
        NotFound,       // HTTP 404, or no such file on an FTP server
        ServerRefused,  // another HTTP error or an answer that cannot be used
        WriteFailed,    // disk full, a file that cannot be written
        NotVerified,    // the download is not the package built in
        Stopped,        // the download was stopped
        // The release manifest (manifest mode) was refused:
        ManifestUnavailable,   // it or its signature could not be downloaded
        ManifestTooLarge,      // over 64 KiB
        ManifestUnsigned,      // no built-in key verifies its signature
        ManifestMalformed,     // signed, but a field cannot be used
        ManifestExpired,       // its expiry time has passed
        ManifestWrongProduct,  // it names another product
        ManifestOldVersion,    // its version is below the floor
        Other,
    };
    // `detail`: the engine's account of the failure, which tells a stall
    // from a connection that could not be made.
    static Failure FailureOf(int32_t code, const std::string& detail = std::string());
    // The main line shown for a download that ended with `code`.
    static std::string FailureMessage(int32_t code, const std::string& detail = std::string());
    // What it means and what to do.
    static std::string FailureExplanation(int32_t code, const std::string& detail = std::string());

    // The exit status of a run that ended with `code` before anything ran:
    // a manifest refusal's own, else kExitDownloadFailed.
    static int ExitCodeOf(int32_t code);

    // The warning line logged for an error record of a task whose output
    // path is `path`; empty for an HTTP status other than 404 and 500.
    static std::string ErrorLine(int32_t code, const std::string& path);

    const std::string& GetDataFolder() const { return dataFolder_; }
    const std::string& GetTitle() const { return title_; }

  protected:
    // The controller created when the download starts.
    virtual std::unique_ptr<CPackageDownloader> CreateDownloader();

  private:
    // A new run: the manifest first in manifest mode, then the package.
    void StartDownload();
    void StartManifestDownload();
    // Checks what the manifest stage brought: the package download starts,
    // or the refusal is reported.
    void FinishManifest(const DownloadErrors& errors);
    void StartPackageDownload();
    // Clears what the last stage's end left and starts the progress timer.
    void NewStage();
    // The settings with this run's packages (the manifest's in manifest mode).
    CInstallerSettings RunSettings() const;
    // After a successful run in manifest mode: the installed version
    // becomes the floor.
    void RaiseFloor();
    void ShowProgress();
    void FinishDownload();
    void LogErrors(const DownloadErrors& errors);
    void LogCompletion(const TaskList& tasks);
    // Tells the user why the run failed; Retry starts a new run.
    void ReportFailure(const DownloadErrors& errors);
    void StartInstaller();
    void SetStatus(const std::string& status);

    // Constant after construction.
    IDialogView& view_;
    const CInstallerSettings settings_;
    std::string dataFolder_;

    // Dialog's thread only. The packages of this run: the built-in ones, or
    // the one a verified manifest names (with its version).
    std::vector<CInstallerSettings::Package> packages_;
    std::optional<CVersion> release_;
    // The manifest stage is running.
    bool fetchingManifest_ = false;
    // The code of the manifest refusal that ended the last run, or 0.
    int32_t refusal_ = 0;

    // Dialog's thread only.
    std::string title_;
    std::string status_;
    Poco::Timestamp startTime_;
    CTransferMeter meter_;
    bool endHandled_ = false;
    // A question is open; the end of the run waits for its answer.
    bool asking_ = false;
    bool endWaiting_ = false;
    bool stopped_ = false;
    TaskList finishedTasks_;
    std::unique_ptr<CPackageInstaller> installer_;
    std::unique_ptr<CPackageDownloader> controller_;

    common::CMutex lock_;
    DownloadErrors errors_ GUARDED_BY(lock_);
    bool downloadEnded_ GUARDED_BY(lock_) = false;
};

}  // namespace webinstaller
