#include "app/CWebInstallerDlg.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/DataFolder.h"
#include "app/InstallerLog.h"
#include "app/PartialDownloads.h"
#include "app/Translation.h"
#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"

namespace webinstaller {

CWebInstallerDlg::CWebInstallerDlg(IDialogView& view, const CInstallerSettings& settings)
    : view_(view), settings_(settings), title_(Tr("Installer")) {
    dataFolder_ =
        PrepareDataFolder(settings_.dataRoot, settings_.productName, view_.GetMessageBox());
    if (!dataFolder_.empty()) {
        // What is not the installer's own file in its folder would block the
        // download (a link at a segment file's name) or worse.
        const std::vector<std::string> found = RemoveForeignEntries(dataFolder_);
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
    if (dataFolder_.empty()) {
        return kRefused;
    }
    const int answer = view_.RunModal(*this);
    if (installer_ && installer_->GetResult() != CPackageInstaller::Result::NotRun) {
        RemovePackageStamps(dataFolder_, settings_.packages);
    }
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
    if (!installer_) {
        return kExitDownloadFailed;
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

void CWebInstallerDlg::OnInitDialog() {
    view_.SetProgressRange(1, 100);
    view_.SetProgress(1);
    title_ = Format(Tr("{} Installer"), {settings_.productName});
    view_.SetTitle(title_);
    view_.SetMessage(Format(Tr("Please wait while the Install Wizard downloads {}. \nThis may "
                               "take several minutes."),
                            {settings_.productName}));
    SetStatus(Tr("Connecting\u2026"));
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
        if (endWaiting_) {
            endWaiting_ = false;
            FinishDownload();
        }
        return;
    }
    const CPackageDownloader::Bytes bytes =
        controller_ ? controller_->GetBytes() : CPackageDownloader::Bytes();
    LogInfo("The user stopped the download at " + std::to_string(bytes.received) + " of " +
            std::to_string(bytes.total) + " bytes; the next start resumes it");
    stopped_ = true;
    view_.KillTimer(kProgressTimer);
    view_.KillTimer(kStartTimer);
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::SetStatus(const std::string& status) {
    if (status != status_) {
        status_ = status;
        view_.SetStatus(status);
    }
}

void CWebInstallerDlg::StartDownload() {
    view_.KillTimer(kStartTimer);
    {
        common::CLock guard(lock_);
        downloadEnded_ = false;
        errors_.clear();
    }
    endHandled_ = false;
    controller_.reset();
    for (const std::string& name : KeepOnlyThisPackagesParts(dataFolder_, settings_.packages)) {
        LogInfo("Removed " + name + ": left by another package's download");
    }
    controller_ = CreateDownloader();
    controller_->SetListener(this);
    startTime_.update();
    meter_.Reset();
    SetStatus(Tr("Connecting\u2026"));
    for (const CInstallerSettings::Package& package : settings_.packages) {
        LogInfo(
            "Downloading " + UrlForLog(package.url) +
            (package.size > 0 ? " (" + std::to_string(package.size) + " bytes)" : std::string()));
    }
    view_.SetTimer(kProgressTimer, kProgressPeriod);
    controller_->StartInBackground();
}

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
    if (endHandled_ || stopped_) {
        return;
    }
    if (asking_) {
        endWaiting_ = true;
        return;
    }
    endHandled_ = true;
    view_.KillTimer(kProgressTimer);
    DownloadErrors errors;
    {
        common::CLock guard(lock_);
        errors = errors_;
    }
    LogErrors(errors);
    if (controller_) {
        finishedTasks_ = controller_->GetFinishedTasks();
    }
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
    asking_ = true;
    const IDialogView::ErrorAnswer answer = view_.ShowError(report);
    asking_ = false;
    if (answer == IDialogView::ErrorAnswer::Retry) {
        LogInfo("The user chose to retry");
        StartDownload();
        return;
    }
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::StartInstaller() {
    const int64_t elapsed = (Poco::Timestamp() - startTime_) / 1000;
    SetStatus(Tr("Verifying\u2026"));
    view_.SetCancellable(false);
    view_.Refresh();
    installer_.reset(new CPackageInstaller(finishedTasks_, settings_));
    installer_->SetListener(this);
    installer_->SetWindowShown(view_.IsWindow());
    installer_->SetProceedGate(true);
    installer_->SetDownloadTime(std::to_string(elapsed));
    installer_->Go();
}

CWebInstallerDlg::Failure CWebInstallerDlg::FailureOf(int32_t code, const std::string& detail) {
    switch (code) {
        case common::kHostNotFound:
        case common::kHostNameUnresolved:
        case common::kConnectionBroken:
        case common::kConnectFailed:
        case common::kLoginException:
        case common::kNetworkException:
        case common::kTooManyRetries:
        case common::kTimeLimitReached:
        case common::kHttpError:  // no answer at all, not a status
            // The engine's words for a connection that carried nothing for
            // its minimum-speed period or its time-out.
            if (detail.find("slower than") != std::string::npos ||
                detail.find("no data for") != std::string::npos) {
                return Failure::Stalled;
            }
            return Failure::NoNetwork;
        case common::kFtpFileNotFound:
            return Failure::NotFound;
        case common::kLoginFailed:
        case common::kSchemeNotFound:
        case common::kUnsupportedProtocol:
        case common::kRedirectLoop:
        case common::kUnsafeUrl:
        case common::kRangeMismatch:
        case common::kBadContentLength:
        case common::kFileTooLarge:
        case common::kTooManyInterimAnswers:
        case common::kContentRangeUnreadable:
            return Failure::ServerRefused;
        case common::kReadFailed:
        case common::kWriteFailed:
        case common::kFileNotFound:
        case common::kFileLocked:
        case common::kDestinationMissing:
        case common::kPartMissing:
        case common::kHeaderCreateFailed:
        case common::kHeaderDamaged:
        case common::kPathTooLong:
        case common::kWriterFailed:
        case common::kPartIncomplete:
            return Failure::WriteFailed;
        case common::kDigestMismatch:
            return Failure::NotVerified;
        case common::kFileStop:
        case common::kQuit:
            return Failure::Stopped;
        default:
            if (code == common::HttpStatusCode(404) || code == common::HttpStatusCode(410)) {
                return Failure::NotFound;
            }
            return common::IsHttpStatusCode(code) ? Failure::ServerRefused : Failure::Other;
    }
}

std::string CWebInstallerDlg::FailureMessage(int32_t code, const std::string& detail) {
    switch (FailureOf(code, detail)) {
        case Failure::NoNetwork:
            return Tr("The download server cannot be reached.");
        case Failure::Stalled:
            return Tr("The download server stopped sending.");
        case Failure::NotFound:
            return Tr("The setup program was not found on the download server.");
        case Failure::ServerRefused:
            if (common::IsHttpStatusCode(code)) {
                return Format(Tr("The download server refused the request (HTTP {})."),
                              {std::to_string(common::kHttpError - code)});
            }
            return Tr("The download server sent an answer that cannot be used.");
        case Failure::WriteFailed:
            return Tr("The download could not be saved.");
        case Failure::NotVerified:
            return Tr("The downloaded setup program failed verification and was not run.");
        case Failure::Stopped:
            return Tr("The download was stopped.");
        case Failure::Other:
            break;
    }
    return Format(Tr("The download failed (error {})."), {std::to_string(code)});
}

std::string CWebInstallerDlg::FailureExplanation(int32_t code, const std::string& detail) {
    switch (FailureOf(code, detail)) {
        case Failure::NoNetwork:
            return Tr(
                "Check the internet connection, then choose Retry. What has been "
                "downloaded so far is kept.");
        case Failure::Stalled:
            return Tr(
                "The server accepted the connection but sent no data for a long time. "
                "Choose Retry to continue where the download stopped.");
        case Failure::NotFound:
            return Tr(
                "The server has no file at the address built into this installer. "
                "Get a current installer from the product's web site.");
        case Failure::ServerRefused:
            return Tr(
                "The server may be busy or under maintenance. Choose Retry, or try "
                "again later.");
        case Failure::WriteFailed:
            return Tr("Check that the disk has free space, then choose Retry.");
        case Failure::NotVerified:
            return Tr(
                "The file is not the setup program this installer was built for. "
                "Nothing was run.");
        case Failure::Stopped:
            return Tr("The download will continue where it stopped next time.");
        case Failure::Other:
            break;
    }
    return Tr("The log has the details. Choose Retry to try once more.");
}

std::string CWebInstallerDlg::ErrorLine(int32_t code, const std::string& path) {
    const std::string name = "Name: " + path;
    if (code == common::kTooManyRetries) {
        return name + ": Reach retry limit";
    }
    if (code == common::HttpStatusCode(404)) {
        return name + "Server Response: 404";
    }
    if (code == common::HttpStatusCode(500)) {
        return name + "Server Response: 500";
    }
    if (common::IsHttpStatusCode(code) && code != common::kHttpError) {
        return std::string();
    }
    switch (FailureOf(code)) {
        case Failure::NoNetwork:
        case Failure::Stalled:
            return name + ": No network or host not found";
        case Failure::NotFound:
            return name + ": File not found on the server";
        case Failure::ServerRefused:
            return name + ": Server refused the request";
        case Failure::WriteFailed:
            return name + ": Disk full or write failure";
        case Failure::NotVerified:
            return name + ": Verification failed";
        case Failure::Stopped:
            return name + ": Download stopped";
        case Failure::Other:
            break;
    }
    return name + ": Error " + std::to_string(code);
}

std::unique_ptr<CPackageDownloader> CWebInstallerDlg::CreateDownloader() {
    auto downloader =
        std::make_unique<CPackageDownloader>(dataFolder_, settings_.Urls(), settings_.version);
    downloader->SetPackages(settings_.packages);
    return downloader;
}

}  // namespace webinstaller
