#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/CDownloadState.h"
#include "app/CInstallerSettings.h"
#include "app/IPackageDownloadListener.h"
#include "common/CMutex.h"
#include "common/CResult.h"
#include "downloader/task/IDownloadTaskListener.h"

namespace downloader {
class CConfig;
}

namespace webinstaller {

// Start, GetProgress, GetFinishedTasks and the destructor run on the owner's
// (the dialog's) thread; the task events arrive on the tasks' event threads,
// with no lock of the task's held. It downloads the installer's packages: one download task
// per URL, each URL decorated with "web_ver=" and the installer's version, and
// tells its listener once every task has completed, stopped or failed.
//
// Locks: C guards the task list against destruction and is taken before A,
// which guards the finished list; B guards the error list and is taken alone
// or inside C. Shutdown order (destructor): mark destroying under C, then
// outside C (a task event may be waiting for C) stop each task, detach from
// it (SetListener waits for an event under way; the tasks may live on in
// copies held by the client) and delete its segment files; then release the
// tasks.
//
// A task ends once: its terminal event (OnTaskEnd) or, for a task whose
// Start failed, Start's code; whichever comes first counts.
class CPackageDownloader : public downloader::IDownloadTaskListener {
  public:
    // The built-in package URLs and the installer's own version.
    explicit CPackageDownloader(const std::string& destinationFolder);
    CPackageDownloader(const std::string& destinationFolder, std::vector<std::string> urls,
                       std::string version);
    ~CPackageDownloader() override;
    CPackageDownloader(const CPackageDownloader&) = delete;
    CPackageDownloader& operator=(const CPackageDownloader&) = delete;

    // Set before Start.
    void SetListener(IPackageDownloadListener* listener);
    // Set before Start: the local name and size of each URL's package, by
    // index. A package with a name is saved under it whatever the server
    // calls the file; one with a size may not grow past it.
    void SetPackages(std::vector<CInstallerSettings::Package> packages);
    // Starts one task per URL: true when at least one task started. When
    // none did, the listener has been told from within.
    virtual bool Start();
    // 0 to 100, the mean over the started tasks.
    virtual double GetProgress();
    TaskList GetFinishedTasks();

    // url + "?web_ver=" + version, or "&web_ver=" when url has a query.
    static std::string DecorateUrl(const std::string& url, const std::string& version);

    // A completed task joins the finished list; a failed or stopped one
    // adds an error record with the outcome's code (common::kFileStop when
    // stopped) and its output file is deleted.
    void OnTaskEnd(int64_t taskId, const downloader::TaskOutcome& outcome) override;
    // Progress only: the controller acts on the end alone.
    void OnTaskStateChange(int64_t, downloader::DownloadState) override {}
    void OnSegmentComplete(int64_t, int32_t) override {}
    void OnSegmentError(int64_t, int32_t, common::ResultPtr) override {}
    void OnSegmentStateChange(int64_t, int32_t, downloader::DownloadState) override {}

  protected:
    // The configuration every task gets.
    virtual Poco::SharedPtr<downloader::CConfig> MakeConfig() const;

  private:
    TaskPtr FindTask(int64_t taskId) REQUIRES(lockC_);
    void AddError(int32_t code, const TaskPtr& task) EXCLUDES(lockB_);
    // Tells the listener, with a copy of the errors.
    void Report();
    void ReportIfDone();
    DownloadErrors CopyErrors() EXCLUDES(lockB_);
    static void DeleteFile(const std::string& path);
    // The task list without lock C, for the owner's thread: the only thread
    // that changes it, so its own reads need no lock.
    const TaskList& OwnerTasks() const NO_THREAD_SAFETY_ANALYSIS { return tasks_; }

    // Constant after construction.
    const std::string destinationFolder_;
    const std::vector<std::string> urls_;
    const std::string version_;
    IPackageDownloadListener* listener_ = nullptr;
    std::vector<CInstallerSettings::Package> packages_;

    common::CMutex lockA_;
    common::CMutex lockB_;
    common::CMutex lockC_;
    std::atomic<bool> destroying_{false};
    CDownloadState state_;

    // Appended on the owner's thread only; GetProgress reads it there
    // without the lock, through OwnerTasks.
    TaskList tasks_ GUARDED_BY(lockC_);
    // The ids of the tasks that have ended.
    std::set<int64_t> ended_ GUARDED_BY(lockC_);
    DownloadErrors errors_ GUARDED_BY(lockB_);
    TaskList finished_ GUARDED_BY(lockA_);
};

}  // namespace webinstaller
