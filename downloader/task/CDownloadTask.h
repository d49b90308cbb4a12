#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/task/CRunController.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/DownloadState.h"
#include "downloader/types/IDownloadTaskListener.h"
#include "downloader/types/RequestHeaders.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

class CFileManager;
class CSpeedController;
class CTaskNotifier;

// One download: one URL into one output file, with one connection worker per
// segment. Start, Stop, GetState, GetDownloadedSize and the destructor run on
// the client's thread; the worker events run on the worker threads, heard by
// the run's controller (CRunController). One lock, the controller's run lock,
// serialises them all; the task holds it to plan and start a run and guards
// its settings with it. What the client hears is collected under that lock
// and delivered on the task's event thread without it
// (IDownloadTaskListener): each Start ends in exactly one OnTaskEnd.
//
// The task is the client's side of a download: its settings, the plan
// (CFileManager), the start and the stop of a run, the getters; the run
// itself (its workers, ledger, writer and end) is the controller's.
//
// Shutdown order (Stop, a new Start, the destructor): take the workers out of
// the registry under the lock, stop them outside the lock and let their
// threads end, then stop the writers and wait for them, and only then close
// the segment header, so that no late write touches a closed mapping.
class CDownloadTask {
  public:
    CDownloadTask(const std::string& url, const std::string& destinationFolder, int64_t taskId);
    ~CDownloadTask();
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    // Set before Start.
    void SetConfig(const Poco::SharedPtr<CConfig>& config) EXCLUDES(run_.Lock());
    void SetListener(IDownloadTaskListener* listener);
    void SetHeaders(const RequestHeaders& headers) EXCLUDES(run_.Lock());
    // The system calls of the writers and of the output file's rename; the
    // real ones unless a test puts a double in their place.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) EXCLUDES(run_.Lock());

    // Plans the download and starts every worker: 0, or a negative code. A
    // run still going is ended first (its OnTaskEnd says Stopped). Whatever
    // the code, the run ends in one OnTaskEnd; a failed Start's carries the
    // code it returned (or Stopped when Stop came during the plan).
    int32_t Start() EXCLUDES(run_.Lock());
    // Any thread: ends the probe's connections (Start then fails) and asks
    // every worker to stop. Returns at once, or, while Start plans, once
    // Start has returned. The run's end follows as OnTaskEnd (Stopped, or
    // how it ended if it ended first).
    void Stop() EXCLUDES(run_.Lock());
    // The overall state (DownloadState values) of the current workers.
    DownloadState GetState() EXCLUDES(run_.Lock());
    // Bytes on disk; the total size once completed.
    int64_t GetDownloadedSize() EXCLUDES(run_.Lock());
    // What a progress display shows: bytes on disk or received and on their
    // way to it (a writer takes them in blocks, so the disk alone moves in
    // jumps on a slow path); after the run's end, as GetDownloadedSize.
    int64_t GetReceivedSize() EXCLUDES(run_.Lock());
    // Bytes an earlier run left that this run resumes from (0: a new start),
    // once Start has planned the run.
    int64_t GetResumedSize() const { return resumedSize_; }
    std::string GetOutputPath() EXCLUDES(run_.Lock());
    int64_t GetTaskId() const { return taskId_; }
    // Every source left out of the current run so far and why, one line each
    // (the password in a URL masked): mirrors dropped by the plan, sources
    // that failed during the download.
    std::vector<std::string> GetSourceWarnings() EXCLUDES(run_.Lock());
    // The total size of the download, 0 until known.
    int64_t GetFileSize() EXCLUDES(run_.Lock());

  private:
    int32_t StartRun() EXCLUDES(run_.Lock());
    // The phases of StartRun, in order. Ends the previous run (its workers,
    // writers and header); the new run's deadline (0: none).
    int64_t DropPreviousRun() EXCLUDES(run_.Lock());
    // Probes and plans: the header, the records (in `segments`), the output
    // path; a negative code when there is no plan.
    int32_t PlanRun(int64_t deadline, std::vector<SegmentPtr>& segments) REQUIRES(run_.Lock());
    // A Start that failed ends its run: with `code` and `account`, else the
    // plan's account of its failure, else the code's meaning (Stopped when
    // Stop came).
    void EndUnstarted(int32_t code, const char* account) EXCLUDES(run_.Lock());

    // Constant after construction.
    const std::string destinationFolder_;
    const int64_t taskId_;
    // Owned. The notifier (the client's event thread) goes first in the
    // destructor; the file manager is used on the thread that runs Start (its
    // probe may be woken from any thread) and by the run's end that produces
    // the output; the speed controller has a lock of its own.
    std::unique_ptr<CTaskNotifier> notifier_;
    CFileManager* const fileManager_;
    Poco::SharedPtr<CSpeedController> speedController_;
    // The run; its lock guards the settings below too.
    CRunController run_;

    // Where the probe was last sent to after redirects.
    std::string url_ GUARDED_BY(run_.Lock());
    std::shared_ptr<IFileSystem> fileSystem_ GUARDED_BY(run_.Lock());
    Poco::SharedPtr<CConfig> config_ GUARDED_BY(run_.Lock());
    RequestHeaders headers_ GUARDED_BY(run_.Lock());
    // Why the plan failed, as the probe told it; empty when it did not say.
    std::string planFailure_ GUARDED_BY(run_.Lock());
    // Set by Start on the planning thread, read by the client.
    std::atomic<int64_t> resumedSize_{0};
};

}  // namespace downloader
