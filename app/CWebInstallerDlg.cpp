#include "app/CWebInstallerDlg.h"

#include <Poco/Logger.h>

#include <utility>
#include <vector>

#include "app/DataFolder.h"
#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"

namespace webinstaller {

CWebInstallerDlg::CWebInstallerDlg(IDialogView& view, const CInstallerSettings& settings)
    : view_(view), settings_(settings), title_("Installer") {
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
    CloseLog();
    installer_.reset();
    controller_.reset();
}

int CWebInstallerDlg::DoModal() {
    if (dataFolder_.empty()) {
        return kRefused;
    }
    const int answer = view_.RunModal(*this);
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
    title_ = settings_.productName + " Installer";
    view_.SetTitle(title_);
    view_.SetMessage("Please wait while the Install Wizard downloads " + settings_.productName +
                     ". \nThis may take several minutes.");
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
    }
}

void CWebInstallerDlg::StartDownload() {
    view_.KillTimer(kStartTimer);
    controller_ = CreateDownloader();
    controller_->SetListener(this);
    startTime_.update();
    if (controller_->Start()) {
        view_.SetTimer(kProgressTimer, kProgressPeriod);
    }
}

void CWebInstallerDlg::ShowProgress() {
    const int percent = static_cast<int>(controller_->GetProgress());
    view_.SetProgress(percent);
    view_.SetPercentText(std::to_string(percent) + "%");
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
    view_.KillTimer(kProgressTimer);
    errors_ = std::move(errors);
    view_.PostMessage(kDownloadFinishedMessage);
}

void CWebInstallerDlg::OnPackageInstallFinished() {
    view_.PostMessage(IDialogView::kCloseMessage);
}

void CWebInstallerDlg::FinishDownload() {
    if (endHandled_) {
        return;
    }
    endHandled_ = true;
    // The timer may have been set after the end was reported.
    view_.KillTimer(kProgressTimer);
    const int64_t elapsed = (Poco::Timestamp() - startTime_) / 1000;
    DownloadErrors errors;
    {
        common::CLock guard(lock_);
        errors = errors_;
    }
    for (const DownloadError& error : errors) {
        TaskPtr task = error.task;
        const std::string path = task.isNull() ? std::string() : task->GetOutputPath();
        const std::string line = ErrorLine(error.code, path);
        if (!line.empty()) {
            Poco::Logger::root().warning(line);
        }
    }
    if (controller_) {
        finishedTasks_ = controller_->GetFinishedTasks();
    }
    if (finishedTasks_.empty()) {
        const int32_t code = errors.empty() ? common::kFileStop : errors.front().code;
        view_.GetMessageBox().Show(FailureMessage(code), title_, IMessageBox::Icon::Error);
        view_.PostMessage(IDialogView::kCloseMessage);
        return;
    }
    installer_.reset(new CPackageInstaller(finishedTasks_, settings_));
    installer_->SetListener(this);
    installer_->SetWindowShown(view_.IsWindow());
    view_.Hide();
    installer_->SetDownloadTime(std::to_string(elapsed));
    installer_->Go();
}

CWebInstallerDlg::Failure CWebInstallerDlg::FailureOf(int32_t code) {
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
            return Failure::NoNetwork;
        case common::kLoginFailed:
        case common::kSchemeNotFound:
        case common::kUnsupportedProtocol:
        case common::kFtpFileNotFound:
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
            return common::IsHttpStatusCode(code) ? Failure::ServerRefused : Failure::Other;
    }
}

std::string CWebInstallerDlg::FailureMessage(int32_t code) {
    switch (FailureOf(code)) {
        case Failure::NoNetwork:
            return "The download server cannot be reached. Check the internet connection and "
                   "try again.";
        case Failure::ServerRefused:
            if (common::IsHttpStatusCode(code)) {
                return "The download server refused the request (HTTP " +
                       std::to_string(common::kHttpError - code) + "). Try again later.";
            }
            return "The download server sent an answer that cannot be used. Try again later.";
        case Failure::WriteFailed:
            return "The download could not be saved. Check that the disk has free space and "
                   "try again.";
        case Failure::NotVerified:
            return "The downloaded setup program failed verification and was not run.";
        case Failure::Stopped:
            return "The download was stopped.";
        case Failure::Other:
            break;
    }
    return "The download failed (error " + std::to_string(code) + ").";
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
            return name + ": No network or host not found";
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
