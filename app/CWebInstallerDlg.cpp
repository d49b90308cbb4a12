/*
 * Drives one installer run from the view's callbacks. Construction prepares the data folder and
 * log, and OnInitDialog arms a one-second start timer. StartDownload launches a background
 * controller (the manifest stage first in manifest mode), which the progress timer polls. Its end
 * comes as a posted message that FinishDownload handles on the dialog's thread. A finished
 * download goes to CPackageInstaller, whose verification and end also arrive as posted messages,
 * while a failure goes to ReportFailure, which can start the run again. After the modal loop,
 * DoModal cleans up stamps and records the floor, and ExitCode turns the outcome into an exit
 * status.
 */
#include "app/CWebInstallerDlg.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/CManifestResolver.h"
#include "app/CVersionFloor.h"
#include "app/DataFolder.h"
#include "app/InstallerLog.h"
#include "app/PartialDownloads.h"
#include "app/Translation.h"
#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"

namespace webinstaller {

// packages_ starts as the built-in list, and FinishManifest can replace it. title_ stays generic
// until OnInitDialog names the product.
CWebInstallerDlg::CWebInstallerDlg(IDialogView& view, const CInstallerSettings& settings)
    : view_(view), settings_(settings), packages_(settings.packages), title_(Tr("Installer")) {
    dataFolder_ =
        PrepareDataFolder(settings_.dataRoot, settings_.productName, view_.GetMessageBox());
    // The removals are collected before the log exists and written once SetUpLog has run, so they
    // still reach the log.
    if (!dataFolder_.empty()) {
        // What is not the installer's own file in its folder would block the
        // download (a link at a segment file's name) or worse.
        // The version record stays whatever it is: one that cannot be
        // trusted refuses every manifest (CVersionFloor) rather than go.
        const std::vector<std::string> found =
            RemoveForeignEntries(dataFolder_, {CVersionFloor::kFileName});
        SetUpLog(dataFolder_);
        for (const std::string& line : found) {
            Poco::Logger::root().warning(line);
        }
    }
    startTime_.update();
}

CWebInstallerDlg::~CWebInstallerDlg() {
    installer_.reset();
    controller_.reset();
    CloseLog();
}

int CWebInstallerDlg::DoModal() {
    // A refused folder shows nothing, and ExitCode then answers kExitFolderRefused.
    if (dataFolder_.empty()) {
        return kRefused;
    }
    const int answer = view_.RunModal(*this);
    // Any result other than NotRun means the downloaded package reached the installer, so its
    // stamps are removed. RaiseFloor acts only on Succeeded.
    if (installer_ && installer_->GetResult() != CPackageInstaller::Result::NotRun) {
        RemovePackageStamps(dataFolder_, packages_);
        RaiseFloor();
    }
    // This explanation is shown after the dialog has closed, in kDigestMismatch's words.
    if (installer_ && installer_->GetResult() == CPackageInstaller::Result::NotVerified) {
        view_.GetMessageBox().Show(FailureMessage(common::kDigestMismatch), title_,
                                   IMessageBox::Icon::Error);
    }
    return answer;
}

int CWebInstallerDlg::ExitCode() const {
    if (dataFolder_.empty()) {
        return kExitFolderRefused;
    }
    // Without an installer, the run ended before verification. A manifest refusal gives its own
    // status (refusal_ = kManifestExpired gives 10), and a failed or stopped download gives 2.
    if (!installer_) {
        return refusal_ != 0 ? ExitCodeOf(refusal_) : kExitDownloadFailed;
    }
    switch (installer_->GetResult()) {
        case CPackageInstaller::Result::Succeeded:
            return kExitSetupSucceeded;
        case CPackageInstaller::Result::NotVerified:
            return kExitNotVerified;
        case CPackageInstaller::Result::SetupFailed:
            return kExitSetupFailed;
        case CPackageInstaller::Result::NotRun:
            break;
    }
    return kExitDownloadFailed;
}

void CWebInstallerDlg::RaiseFloor() {
    // release_ is set only by FinishManifest, so outside manifest mode nothing is recorded.
    // installer_ is non-null here because DoModal calls this only when it is.
    if (!release_ || installer_->GetResult() != CPackageInstaller::Result::Succeeded) {
        return;
    }
    std::string why;
    if (CVersionFloor::Raise(dataFolder_, *release_, why)) {
        LogInfo("Installed version " + release_->ToString() +
                ": no release manifest below it is accepted from now on");
    } else {
        Poco::Logger::root().error("The installed version " + release_->ToString() +
                                   " could not be recorded: " + why);
    }
}

void CWebInstallerDlg::OnInitDialog() {
    // The bar starts at 1 of 100, so it shows something before the first progress tick.
    view_.SetProgressRange(1, 100);
    view_.SetProgress(1);
    title_ = Format(Tr("{} Installer"), {settings_.productName});
    view_.SetTitle(title_);
    view_.SetMessage(Format(Tr("Please wait while the Install Wizard downloads {}. \nThis may "
                               "take several minutes."),
                            {settings_.productName}));
    SetStatus(Tr("Connecting\u2026"));
    // StartDownload kills this timer as its first step, so the timer fires only once.
    view_.SetTimer(kStartTimer, kStartDelay);
}

void CWebInstallerDlg::OnTimer(int id) {
    if (id == kStartTimer) {
        StartDownload();
    } else if (id == kProgressTimer) {
        ShowProgress();
    }
}

void CWebInstallerDlg::OnMessage(int message) {
    if (message == kDownloadFinishedMessage) {
        FinishDownload();
    } else if (message == kSetupVerifiedMessage && installer_) {
        // The status is drawn before the view hides. Proceed then lets the installer run the setup
        // program that was held at its gate.
        SetStatus(Tr("Starting setup\u2026"));
        view_.Refresh();
        view_.Hide();
        installer_->Proceed();
    }
}

void CWebInstallerDlg::OnCancel() {
    // Once the download has ended there is nothing left to stop: the
    // verification is short and the setup program has a window of its own.
    if (asking_ || installer_ || stopped_) {
        return;
    }
    asking_ = true;
    const bool stop = view_.ConfirmStop();
    asking_ = false;
    if (!stop) {
        LogInfo("Asked to stop, the user chose to continue the download");
        // If the download ended while the question was open, its handling was deferred and runs
        // now.
        if (endWaiting_) {
            endWaiting_ = false;
            FinishDownload();
        }
        return;
    }
    // A default Bytes covers a Cancel that comes before the start timer has created a controller.
    const CPackageDownloader::Bytes bytes =
        controller_ ? controller_->GetBytes() : CPackageDownloader::Bytes();
    LogInfo("The user stopped the download at " + std::to_string(bytes.received) + " of " +
            std::to_string(bytes.total) + " bytes; the next start resumes it");
    // stopped_ makes FinishDownload ignore an end that comes after the stop. The close message
    // ends the modal loop, and the destructor keeps the segments.
    stopped_ = true;
    view_.KillTimer(kProgressTimer);
    view_.KillTimer(kStartTimer);
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::SetStatus(const std::string& status) {
    // Only a changed text reaches the view, so ShowProgress can call this twice a second without
    // redrawing.
    if (status != status_) {
        status_ = status;
        view_.SetStatus(status);
    }
}

// Both the start timer and Retry call this. refusal_ is cleared so that an earlier refusal cannot
// decide this run's exit status. The clock and meter restart so that speeds count only this run.
void CWebInstallerDlg::StartDownload() {
    view_.KillTimer(kStartTimer);
    refusal_ = 0;
    NewStage();
    startTime_.update();
    meter_.Reset();
    SetStatus(Tr("Connecting\u2026"));
    if (settings_.UsesManifest()) {
        StartManifestDownload();
    } else {
        StartPackageDownload();
    }
}

void CWebInstallerDlg::StartManifestDownload() {
    // This flag routes the stage's end to FinishManifest instead of the installer.
    fetchingManifest_ = true;
    const CManifestResolver resolver(settings_, dataFolder_);
    resolver.RemoveLeftovers();
    LogInfo("Downloading the release manifest " + UrlForLog(settings_.manifestUrl));
    const std::vector<CInstallerSettings::Package> downloads = resolver.Downloads();
    std::vector<std::string> urls;
    for (const CInstallerSettings::Package& download : downloads) {
        urls.push_back(download.url);
    }
    controller_ = std::make_unique<CPackageDownloader>(dataFolder_, urls, settings_.version);
    controller_->SetPackages(downloads);
    controller_->SetListener(this);
    controller_->StartInBackground();
}

// A refusal is reported as one error record with no task. refusal_ keeps the code so that ExitCode
// can give the refusal's status.
void CWebInstallerDlg::FinishManifest(const DownloadErrors& errors) {
    fetchingManifest_ = false;
    const CManifestResolver resolver(settings_, dataFolder_);
    const CManifestCheck::Verdict verdict = resolver.Resolve(errors, Poco::Timestamp());
    if (verdict.code != 0) {
        Poco::Logger::root().error("The release manifest " + UrlForLog(settings_.manifestUrl) +
                                   " is refused: " + verdict.why + " (error " +
                                   std::to_string(verdict.code) + ")");
        refusal_ = verdict.code;
        ReportFailure({DownloadError{verdict.code, TaskPtr(), verdict.why}});
        return;
    }
    release_ = verdict.manifest->version;
    // The manifest's package is found under the first built-in package's name, or under an empty
    // name when none is built in.
    const std::string name = settings_.packages.empty() ? "" : settings_.packages.front().name;
    packages_ = {CManifestCheck::PackageOf(*verdict.manifest, name)};
    LogInfo("The release manifest is verified: version " + release_->ToString() + ", " +
            std::to_string(packages_.front().size) + " bytes, SHA-256 " + packages_.front().sha256);
    // NewStage clears endHandled_, which the manifest stage's end set, so the package's end is
    // handled too.
    NewStage();
    StartPackageDownload();
}

void CWebInstallerDlg::NewStage() {
    {
        common::CLock guard(lock_);
        // Clearing this under the lock makes the next stage's report count, because
        // OnPackageDownloadFinished keeps only the first report.
        downloadEnded_ = false;
        errors_.clear();
    }
    endHandled_ = false;
    // Destroying the earlier controller stops it. The progress timer, which FinishDownload killed,
    // restarts here.
    controller_.reset();
    view_.SetTimer(kProgressTimer, kProgressPeriod);
}

void CWebInstallerDlg::StartPackageDownload() {
    // Part files from a different package would otherwise be resumed into this one.
    for (const std::string& name : KeepOnlyThisPackagesParts(dataFolder_, packages_)) {
        LogInfo("Removed " + name + ": left by another package's download");
    }
    // CreateDownloader is virtual, so a derived class can supply the controller. The listener is
    // set before the start so the end report has a receiver.
    controller_ = CreateDownloader();
    controller_->SetListener(this);
    for (const CInstallerSettings::Package& package : packages_) {
        LogInfo(
            "Downloading " + UrlForLog(package.url) +
            (package.size > 0 ? " (" + std::to_string(package.size) + " bytes)" : std::string()));
    }
    controller_->StartInBackground();
}

// The downloader and the installer both read this copy, so in manifest mode both see the
// manifest's package and not the built-in one.
CInstallerSettings CWebInstallerDlg::RunSettings() const {
    CInstallerSettings settings = settings_;
    settings.packages = packages_;
    return settings;
}

// Before the first controller exists this does nothing. The meter gets the milliseconds since
// startTime_. The cast truncates, so 99.7 shows as 99%.
void CWebInstallerDlg::ShowProgress() {
    if (!controller_) {
        return;
    }
    const CPackageDownloader::Bytes bytes = controller_->GetBytes();
    meter_.Sample((Poco::Timestamp() - startTime_) / 1000, bytes.received);
    if (bytes.total > 0) {
        SetStatus(Tr("Downloading\u2026"));
    }
    const int percent = static_cast<int>(controller_->GetProgress());
    view_.SetProgress(percent);
    view_.SetPercentText(std::to_string(percent) + "%");
    view_.SetDetail(bytes.total > 0 || bytes.received > 0 ? meter_.Line(bytes.total)
                                                          : std::string());
    view_.Refresh();
}

void CWebInstallerDlg::OnPackageDownloadFinished(DownloadErrors errors) {
    // This can run on a download thread. The lock covers the test and the store, so two reports
    // racing here post only one message.
    common::CLock guard(lock_);
    // A task may report a stop or failure after the download has ended;
    // only the first report counts.
    if (downloadEnded_) {
        return;
    }
    downloadEnded_ = true;
    errors_ = std::move(errors);
    view_.PostMessage(kDownloadFinishedMessage);
}

void CWebInstallerDlg::OnSetupVerified() {
    view_.PostMessage(kSetupVerifiedMessage);
}

void CWebInstallerDlg::OnPackageInstallFinished() {
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::FinishDownload() {
    // endHandled_ makes this run once per stage, whatever number of messages arrive.
    if (endHandled_ || stopped_) {
        return;
    }
    if (asking_) {
        // While a question is open, the end is parked in endWaiting_. OnCancel resumes it when the
        // user chooses to continue.
        endWaiting_ = true;
        return;
    }
    endHandled_ = true;
    view_.KillTimer(kProgressTimer);
    DownloadErrors errors;
    {
        common::CLock guard(lock_);
        // The errors are copied under the lock and handled outside it.
        errors = errors_;
    }
    LogErrors(errors);
    if (fetchingManifest_) {
        FinishManifest(errors);
        return;
    }
    if (controller_) {
        finishedTasks_ = controller_->GetFinishedTasks();
    }
    // No finished task means the download failed or was stopped.
    if (finishedTasks_.empty()) {
        ReportFailure(errors);
        return;
    }
    // The last numbers: the bar ends full.
    ShowProgress();
    LogCompletion(finishedTasks_);
    StartInstaller();
}

void CWebInstallerDlg::LogErrors(const DownloadErrors& errors) {
    for (const DownloadError& error : errors) {
        TaskPtr task = error.task;
        const std::string path = task.isNull() ? std::string() : task->GetOutputPath();
        const std::string line = ErrorLine(error.code, path);
        if (!line.empty()) {
            Poco::Logger::root().warning(line);
        }
    }
}

void CWebInstallerDlg::LogCompletion(const TaskList& tasks) {
    // The elapsed time is at least 1 ms, so the division cannot be by zero. For 10,000,000 bytes
    // in 2,345 ms, the line reads "2.3 s" and FormatSize gets 4,264,392 bytes per second.
    const int64_t elapsedMs = std::max<int64_t>((Poco::Timestamp() - startTime_) / 1000, 1);
    for (TaskPtr task : tasks) {
        const int64_t size = task->GetFileSize();
        LogInfo("Downloaded " + task->GetOutputPath() + ": " + std::to_string(size) +
                " bytes over " + std::to_string(controller_->CompletedSegments(task->GetTaskId())) +
                " connections in " + std::to_string(elapsedMs / 1000) + "." +
                std::to_string(elapsedMs % 1000 / 100) + " s, " +
                CTransferMeter::FormatSize(size * 1000 / elapsedMs) + "/s on average");
    }
}

void CWebInstallerDlg::ReportFailure(const DownloadErrors& errors) {
    // Only the first error is reported. An empty list is reported as a stop (kFileStop).
    const DownloadError error = errors.empty()
                                    ? DownloadError{common::kFileStop, TaskPtr(), std::string()}
                                    : errors.front();
    LogInfo("The download failed: " + FailureMessage(error.code, error.message) +
            (error.message.empty() ? std::string() : " (" + error.message + ")"));
    SetStatus(FailureMessage(error.code, error.message));
    view_.Refresh();
    const IDialogView::ErrorReport report{FailureMessage(error.code, error.message),
                                          FailureExplanation(error.code, error.message),
                                          dataFolder_ + "WebInstaller.log"};
    // asking_ makes a Cancel or a download end that comes while the error is shown wait for the
    // answer.
    asking_ = true;
    const IDialogView::ErrorAnswer answer = view_.ShowError(report);
    asking_ = false;
    if (answer == IDialogView::ErrorAnswer::Retry) {
        LogInfo("The user chose to retry");
        // Retry starts a fresh run, which resumes from the kept segments. Any other answer closes
        // the dialog.
        StartDownload();
        return;
    }
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::StartInstaller() {
    // This is milliseconds since the run started, passed to the installer as text.
    const int64_t elapsed = (Poco::Timestamp() - startTime_) / 1000;
    SetStatus(Tr("Verifying\u2026"));
    view_.SetCancellable(false);
    view_.Refresh();
    installer_.reset(new CPackageInstaller(finishedTasks_, RunSettings()));
    installer_->SetListener(this);
    installer_->SetWindowShown(view_.IsWindow());
    // The gate holds the installer after verification. OnSetupVerified posts
    // kSetupVerifiedMessage, and OnMessage hides the view and calls Proceed.
    installer_->SetProceedGate(true);
    installer_->SetDownloadTime(std::to_string(elapsed));
    installer_->Go();
}

std::unique_ptr<CPackageDownloader> CWebInstallerDlg::CreateDownloader() {
    auto downloader =
        std::make_unique<CPackageDownloader>(dataFolder_, RunSettings().Urls(), settings_.version);
    downloader->SetPackages(packages_);
    return downloader;
}

}  // namespace webinstaller
