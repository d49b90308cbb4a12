#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CDownloadState.h"
#include "app/CInstallerSettings.h"
#include "app/IPackageDownloadListener.h"
#include "common/CMutex.h"
#include "common/CResult.h"
#include "downloader/types/IDownloadTaskListener.h"

namespace downloader {
class CConfig;
}

namespace webinstaller {

// StartInBackground, GetProgress, GetBytes, GetFinishedTasks and the
// destructor run on the owner's (the dialog's) thread; Start runs on the
// owner's thread or on the controller's own start thread; the task events
// arrive on the tasks' event threads, with no lock of the task's held. It
// downloads the installer's packages: one download task per URL, each URL
// decorated with "web_ver=" and the installer's version, and tells its
// listener once every task has completed, stopped or failed.
//
// Planning a task asks the server and retries: it may take as long as the
// server keeps it waiting, which is why a window starts it in the background
// and only reads the running tasks (list P) meanwhile.
//
// Locks: C guards the task list against destruction and is taken before A,
// which guards the finished list; B guards the error list and is taken alone
// or inside C; S (the task being planned) and P (the running tasks) are
// taken alone. Shutdown order (destructor): mark destroying, stop the task
// being planned and join the start thread, then under C take the tasks and
// outside C (a task event may be waiting for C) stop each task and detach
// from it (SetListener waits for an event under way; the tasks may live on
// in copies held by the client); then release the tasks. Segment and header
// files stay: the next run resumes them.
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
    // Start on the controller's own thread; the listener hears the end.
    virtual void StartInBackground();
    // 0 to 100, the mean over the started tasks.
    virtual double GetProgress();
    // Bytes received and the total of the running tasks (0 while unknown).
    struct Bytes {
        int64_t received = 0;
        int64_t total = 0;
    };
    virtual Bytes GetBytes();
    TaskList GetFinishedTasks();

    // url + "?web_ver=" + version, or "&web_ver=" when url has a query.
    static std::string DecorateUrl(const std::string& url, const std::string& version);

    // A completed task joins the finished list; a failed or stopped one
    // adds an error record with the outcome's code (common::kFileStop when
    // stopped) and its output file is deleted.
    void OnTaskEnd(int64_t taskId, const downloader::TaskOutcome& outcome) override;
    // Progress only: the controller acts on the end alone.
    void OnTaskStateChange(int64_t, downloader::DownloadState) override {}
    // Counts the segments (one connection each) of the task.
    void OnSegmentComplete(int64_t taskId, int32_t segment) override EXCLUDES(lockA_);
    // The segments of the task completed so far.
    int32_t CompletedSegments(int64_t taskId) EXCLUDES(lockA_);
    void OnSegmentError(int64_t, int32_t, common::ResultPtr) override {}
    void OnSegmentStateChange(int64_t, int32_t, downloader::DownloadState) override {}

  protected:
    // The configuration every task gets.
    virtual Poco::SharedPtr<downloader::CConfig> MakeConfig() const;

  private:
    TaskPtr FindTask(int64_t taskId) REQUIRES(lockC_);
    void AddError(int32_t code, const TaskPtr& task, const std::string& message = std::string())
        EXCLUDES(lockB_);
    // Tells the listener, with a copy of the errors.
    void Report();
    void ReportIfDone();
    DownloadErrors CopyErrors() EXCLUDES(lockB_);
    static void DeleteFile(const std::string& path);
    // The task list without lock C, for the owner's thread: the only thread
    // that changes it, so its own reads need no lock.
    TaskList RunningTasks() EXCLUDES(lockP_);

    // Constant after construction.
    const std::string destinationFolder_;
    const std::vector<std::string> urls_;
    const std::string version_;
    IPackageDownloadListener* listener_ = nullptr;
    std::vector<CInstallerSettings::Package> packages_;

    common::CMutex lockA_;
    common::CMutex lockB_;
    common::CMutex lockC_;
    common::CMutex lockS_;
    common::CMutex lockP_;
    std::atomic<bool> destroying_{false};
    std::thread starter_;
    CDownloadState state_;

    TaskList tasks_ GUARDED_BY(lockC_);
    // The task whose Start runs: the destructor stops it.
    TaskPtr starting_ GUARDED_BY(lockS_);
    // The tasks that started, for the progress.
    TaskList running_ GUARDED_BY(lockP_);
    // The ids of the tasks that have ended.
    std::set<int64_t> ended_ GUARDED_BY(lockC_);
    DownloadErrors errors_ GUARDED_BY(lockB_);
    TaskList finished_ GUARDED_BY(lockA_);
    std::set<std::pair<int64_t, int32_t>> segments_ GUARDED_BY(lockA_);
};

}  // namespace webinstaller
