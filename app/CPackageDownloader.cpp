#include "app/CPackageDownloader.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <utility>

#include "app/CInstallerSettings.h"
#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"
#include "downloader/net/ProxyRules.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/types/CConfig.h"

namespace webinstaller {

CPackageDownloader::CPackageDownloader(const std::string& destinationFolder)
    : CPackageDownloader(destinationFolder, CInstallerSettings::BuiltIn().Urls(),
                         CInstallerSettings::BuiltIn().version) {
    SetPackages(CInstallerSettings::BuiltIn().packages);
}

CPackageDownloader::CPackageDownloader(const std::string& destinationFolder,
                                       std::vector<std::string> urls, std::string version)
    : destinationFolder_(destinationFolder), urls_(std::move(urls)), version_(std::move(version)) {}

CPackageDownloader::~CPackageDownloader() {
    destroying_ = true;
    {
        common::CLock guardS(lockS_);
        if (!starting_.isNull()) {
            // Ends the plan's connections: Start returns soon.
            starting_->Stop();
        }
    }
    if (starter_.joinable()) {
        starter_.join();
    }
    TaskList tasks;
    {
        common::CLock guardC(lockC_);
        tasks = tasks_;
    }
    for (TaskPtr task : tasks) {
        task->Stop();
        // The task may outlive the controller (the dialog keeps finished
        // tasks and error records). Detaching takes the task's lock, so an
        // event already under way ends before the controller goes.
        task->SetListener(nullptr);
    }
}

void CPackageDownloader::SetListener(IPackageDownloadListener* listener) {
    listener_ = listener;
}

void CPackageDownloader::SetPackages(std::vector<CInstallerSettings::Package> packages) {
    packages_ = std::move(packages);
}

std::string CPackageDownloader::DecorateUrl(const std::string& url, const std::string& version) {
    const char* separator = url.find('?') == std::string::npos ? "?" : "&";
    return url + separator + "web_ver=" + version;
}

Poco::SharedPtr<downloader::CConfig> CPackageDownloader::MakeConfig() const {
    Poco::SharedPtr<downloader::CConfig> config(new downloader::CConfig);
    // A server that accepts and then sends nothing is given up within about
    // a minute: each attempt waits 20 s for data (the time-out and the
    // minimum speed of 1 byte/s over 20 s), three attempts (the retry count
    // is the number of attempts) with up to 1 and 2 s between them.
    config->SetTimeout(20000);
    config->SetMinSpeed(1);
    config->SetMinSpeedTime(20);
    config->SetRetryCount(3);
    config->SetRetryInterval(1000);
    // A name that does not resolve yet may once the network is up.
    config->SetRetryUnresolvedNames(true);
    config->SetConnectionCount(10);
    config->SetRenameIfExists(0);
    config->SetDecorateUrl(true);
    // Servers see who asks: the probe and every connection send it.
    config->SetUserAgent("web-installer/" + version_);
    // The proxies of the environment, as every command-line client takes
    // them. The installer runs as root, but the variables are the choice of
    // whoever started it (sudo passes them only where its policy keeps
    // them): a proxy sees which files are fetched and, for http, could
    // change them, which the setup program's own checks must catch anyway.
    // https through a proxy is still verified end to end.
    downloader::ReadProxyEnvironment(*config);
    return config;
}

bool CPackageDownloader::Start() {
    bool started = false;
    state_.Begin(static_cast<int32_t>(urls_.size()));
    size_t index = 0;
    TaskPtr task;
    try {
        for (; index < urls_.size() && !destroying_; ++index) {
            task = nullptr;
            const std::string& url = urls_[index];
            task = new downloader::CDownloadTask(url.empty() ? url : DecorateUrl(url, version_),
                                                 destinationFolder_, static_cast<int64_t>(index));
            Poco::SharedPtr<downloader::CConfig> config = MakeConfig();
            if (index < packages_.size() && !packages_[index].name.empty()) {
                config->SetFileName(packages_[index].name);
                config->SetUseFileName(true);
            }
            if (index < packages_.size()) {
                std::vector<std::string> mirrors;
                for (const std::string& mirror : packages_[index].mirrors) {
                    mirrors.push_back(DecorateUrl(mirror, version_));
                }
                config->SetMirrors(mirrors);
            }
            if (index < packages_.size() && packages_[index].size > 0) {
                config->SetMaxFileSize(packages_[index].size);
            }
            task->SetConfig(config);
            task->SetListener(this);
            int32_t code = 0;
            {
                common::CLock guardS(lockS_);
                starting_ = task;
            }
            if (destroying_) {
                // The destructor may have looked before the task was there.
                task->Stop();
            }
            {
                // Held across Start, so that the task's events (which may
                // come before Start returns) find it in the list.
                common::CLock guardC(lockC_);
                code = task->Start();
                if (code < 0) {
                    ended_.insert(static_cast<int64_t>(index));
                    AddError(code, task);
                    state_.Done();
                } else {
                    tasks_.push_back(task);
                    started = true;
                }
            }
            {
                common::CLock guardS(lockS_);
                starting_ = nullptr;
            }
            if (code >= 0) {
                common::CLock guardP(lockP_);
                running_.push_back(task);
            }
            if (code < 0) {
                // Its end event repeats Start's code: nothing more to hear.
                task->SetListener(nullptr);
            }
        }
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(e.displayText());
        // The end is reported all the same (with the exception's code), so
        // that the listener does not wait for a task that never runs. The
        // URLs not tried yet end here too.
        AddError(e.code() < 0 ? e.code() : common::kStartWorkersFailed, task);
        if (!task.isNull()) {
            task->SetListener(nullptr);
        }
        {
            common::CLock guardS(lockS_);
            starting_ = nullptr;
        }
        common::CLock guardC(lockC_);
        for (; index < urls_.size(); ++index) {
            ended_.insert(static_cast<int64_t>(index));
            state_.Done();
        }
        ReportIfDone();
        return started;
    }
    if (!started) {
        Report();
    }
    return started;
}

void CPackageDownloader::StartInBackground() {
    starter_ = std::thread([this] { Start(); });
}

TaskList CPackageDownloader::RunningTasks() {
    common::CLock guardP(lockP_);
    return running_;
}

double CPackageDownloader::GetProgress() {
    const TaskList tasks = RunningTasks();
    if (tasks.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (TaskPtr task : tasks) {
        const int64_t total = task->GetFileSize();
        double percent = 100.0;
        if (total != 0) {
            percent =
                static_cast<double>(task->GetReceivedSize()) / static_cast<double>(total) * 100.0;
            percent = std::clamp(percent, 0.0, 100.0);
        }
        sum += percent / static_cast<double>(tasks.size());
    }
    return sum;
}

CPackageDownloader::Bytes CPackageDownloader::GetBytes() {
    Bytes bytes;
    for (TaskPtr task : RunningTasks()) {
        const int64_t total = task->GetFileSize();
        const int64_t received = std::max<int64_t>(task->GetReceivedSize(), 0);
        bytes.total += std::max<int64_t>(total, 0);
        bytes.received += total > 0 ? std::min(received, total) : received;
    }
    return bytes;
}

TaskList CPackageDownloader::GetFinishedTasks() {
    common::CLock guardC(lockC_);
    common::CLock guardA(lockA_);
    return finished_;
}

void CPackageDownloader::OnTaskEnd(int64_t taskId, const downloader::TaskOutcome& outcome) {
    if (destroying_) {
        return;
    }
    common::CLock guardC(lockC_);
    if (destroying_ || !ended_.insert(taskId).second) {
        return;  // the destructor came first, or the task has ended already
    }
    TaskPtr task = FindTask(taskId);
    if (outcome.end == downloader::TaskEnd::Completed) {
        common::CLock guardA(lockA_);
        if (!task.isNull()) {
            finished_.push_back(task);
        }
        state_.Done();
        ReportIfDone();
        return;
    }
    state_.Done();
    if (outcome.end == downloader::TaskEnd::Failed) {
        // The account of what failed, where and why; the code decides.
        Poco::Logger::root().error("Download failed: " + outcome.message + " (error " +
                                   std::to_string(outcome.code) + ")");
    }
    if (!task.isNull()) {
        DeleteFile(task->GetOutputPath());
        AddError(outcome.end == downloader::TaskEnd::Stopped ? common::kFileStop : outcome.code,
                 task, outcome.message);
    }
    ReportIfDone();
}

void CPackageDownloader::OnSegmentComplete(int64_t taskId, int32_t segment) {
    common::CLock guardA(lockA_);
    segments_.insert({taskId, segment});
}

int32_t CPackageDownloader::CompletedSegments(int64_t taskId) {
    common::CLock guardA(lockA_);
    return static_cast<int32_t>(std::count_if(
        segments_.begin(), segments_.end(),
        [taskId](const std::pair<int64_t, int32_t>& entry) { return entry.first == taskId; }));
}

TaskPtr CPackageDownloader::FindTask(int64_t taskId) {
    for (TaskPtr task : tasks_) {
        if (task->GetTaskId() == taskId) {
            return task;
        }
    }
    return TaskPtr();
}

void CPackageDownloader::AddError(int32_t code, const TaskPtr& task, const std::string& message) {
    common::CLock guardB(lockB_);
    errors_.push_back(DownloadError{code, task, message});
}

void CPackageDownloader::Report() {
    if (listener_ != nullptr && !destroying_) {
        listener_->OnPackageDownloadFinished(CopyErrors());
    }
}

void CPackageDownloader::ReportIfDone() {
    if (state_.IsDone()) {
        Report();
    }
}

DownloadErrors CPackageDownloader::CopyErrors() {
    common::CLock guardB(lockB_);
    return errors_;
}

void CPackageDownloader::DeleteFile(const std::string& path) {
    try {
        Poco::File file(path);
        // Nothing to delete is not a failure: a completed download has no
        // segment file left, a failed one may have no output file yet.
        if (file.exists()) {
            file.remove();
        }
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error("Fail to delete " + e.displayText());
    }
}

}  // namespace webinstaller
