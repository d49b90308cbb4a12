#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/task/CRangeBoard.h"
#include "downloader/task/CRefusalPolicy.h"
#include "downloader/task/CSourceSet.h"
#include "downloader/task/CWorkerRegistry.h"
#include "downloader/task/RunVerdict.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/IDownloadListener.h"
#include "downloader/types/IDownloadTaskListener.h"
#include "downloader/types/IRangeSource.h"
#include "downloader/types/RequestHeaders.h"
#include "downloader/types/TaskOutcome.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

class CDownloader;
class CFileManager;
class CFileSegmentHeader;
class CSpeedController;
class CTaskNotifier;

// One download: one URL into one output file, with one connection worker per
// segment. Start, Stop, GetState, GetDownloadedSize and the destructor run on
// the client's thread; the worker events run on the worker threads. One lock
// serialises them all. What the client hears is collected under that lock and
// delivered on the task's event thread without it (IDownloadTaskListener):
// each Start ends in exactly one OnTaskEnd.
//
// Shutdown order (Stop, a new Start, the destructor): take the workers out of
// the registry under the lock, stop them outside the lock and let their
// threads end, then stop the writers and wait for them, and only then close
// the segment header, so that no late write touches a closed mapping.
class CDownloadTask : public IDownloadListener, public IRangeSource {
  public:
    CDownloadTask(const std::string& url, const std::string& destinationFolder, int64_t taskId);
    ~CDownloadTask() override;
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    // Set before Start.
    void SetConfig(const Poco::SharedPtr<CConfig>& config) EXCLUDES(lock_);
    void SetListener(IDownloadTaskListener* listener);
    void SetHeaders(const RequestHeaders& headers) EXCLUDES(lock_);
    // The system calls of the writers and of the output file's rename; the
    // real ones unless a test puts a double in their place.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) EXCLUDES(lock_);

    // Plans the download and starts every worker: 0, or a negative code. A
    // run still going is ended first (its OnTaskEnd says Stopped). Whatever
    // the code, the run ends in one OnTaskEnd; a failed Start's carries the
    // code it returned (or Stopped when Stop came during the plan).
    int32_t Start() EXCLUDES(lock_);
    // Any thread: ends the probe's connections (Start then fails) and asks
    // every worker to stop. Returns at once, or, while Start plans, once
    // Start has returned. The run's end follows as OnTaskEnd (Stopped, or
    // how it ended if it ended first).
    void Stop() EXCLUDES(lock_);
    // The overall state (DownloadState values) of the current workers.
    DownloadState GetState() EXCLUDES(lock_);
    // Bytes on disk; the total size once completed.
    int64_t GetDownloadedSize() EXCLUDES(lock_);
    // What a progress display shows: bytes on disk or received and on their
    // way to it (a writer takes them in blocks, so the disk alone moves in
    // jumps on a slow path); after the run's end, as GetDownloadedSize.
    int64_t GetReceivedSize() EXCLUDES(lock_);
    // Bytes an earlier run left that this run resumes from (0: a new start),
    // once Start has planned the run.
    int64_t GetResumedSize() const { return resumedSize_; }
    std::string GetOutputPath() EXCLUDES(lock_);
    int64_t GetTaskId() const { return taskId_; }

    // IDownloadListener: worker events, on the worker's thread.
    void OnStateChange(CDownloader* worker, DownloadState state) override EXCLUDES(lock_);
    void OnAttemptFailed(CDownloader* worker, int32_t code) override EXCLUDES(lock_);
    void OnEnded(CDownloader* worker, const WorkerEnd& end) override EXCLUDES(lock_);
    // IRangeSource: the workers' questions, on the worker's thread.
    bool OnRangeDone(CDownloader* worker, CInfo& job) override EXCLUDES(lock_);
    int64_t TakeOverWaitMicros(CDownloader* worker, const CInfo& job) override EXCLUDES(lock_);
    bool OnRefused(CDownloader* worker) override EXCLUDES(lock_);
    bool OnSourceFailed(CDownloader* worker, CInfo& job, int32_t code) override EXCLUDES(lock_);
    // Every source left out of the current run so far and why, one line each
    // (the password in a URL masked): mirrors dropped by the plan, sources
    // that failed during the download.
    std::vector<std::string> GetSourceWarnings() EXCLUDES(lock_);
    // Answered by the range board alone (its own lock), not under the task's.
    int64_t OnRequestPiece(CDownloader* worker, uint64_t token, int64_t from,
                           int64_t wanted) override;
    void OnAttemptFrom(CDownloader* worker, uint64_t token, int64_t from) override EXCLUDES(lock_);
    // The total size of the download, 0 until known.
    int64_t GetFileSize() EXCLUDES(lock_);

  private:
    // The run still hands `worker` ranges (it is of this run, which is not ending).
    bool HandsOutRanges(const CDownloader* worker) const REQUIRES(lock_);
    // Lock held by the caller for all of these.
    // The live source for one more connection, by the connections each
    // source has now (CSourceSet::Pick).
    int32_t PickSource(int32_t failed) const REQUIRES(lock_);
    // The run's state: how it ended, once it has; else the workers' states
    // summed up, as they reported them (`recorded`) or as they are now.
    DownloadState CurrentState(bool recorded = false) const REQUIRES(lock_);
    void EndWriters(bool finish) REQUIRES(lock_);
    // The worker at `index` reported `state` (on its way, or its end's).
    void RecordState(int32_t index, CDownloader* worker, DownloadState state) REQUIRES(lock_);
    // The parts of a worker's end that depend on how it ended.
    void OnCompleted(int32_t index, CDownloader* worker) REQUIRES(lock_);
    void OnGaveUpRefused(int32_t index, const WorkerEnd& end) REQUIRES(lock_);
    void ReportSegmentError(int32_t index, int32_t code, const char* message) REQUIRES(lock_);
    void CompleteDownload(int32_t index) REQUIRES(lock_);
    int32_t CheckWritten() const REQUIRES(lock_);
    void FailRun(int32_t code, const std::string& message) REQUIRES(lock_);
    void ReportSegmentComplete(int32_t index) REQUIRES(lock_);
    // Sends the terminal event, once per run: the completions not yet
    // reported go first, and nothing of the run follows it.
    void EndRun(const TaskOutcome& outcome) REQUIRES(lock_);
    // What the run's end depends on now (RunVerdict).
    RunFacts Facts() const REQUIRES(lock_);
    // Ends the run once no worker can change its state any more (all stopped,
    // failed or completed) and it did not complete.
    void EndIfSettled() REQUIRES(lock_);
    // Tells the client the run's state (nothing once the run has ended).
    void NotifyState(DownloadState state) REQUIRES(lock_);
    int32_t StartRun() EXCLUDES(lock_);
    // The phases of StartRun, in order. Ends the previous run (its workers,
    // writers and header); the new run's deadline (0: none).
    int64_t DropPreviousRun() EXCLUDES(lock_);
    void ClearRunState() REQUIRES(lock_);
    // Probes and plans: the header, the records (in `segments`), the output
    // path; a negative code when there is no plan.
    int32_t PlanRun(int64_t deadline, std::vector<SegmentPtr>& segments) REQUIRES(lock_);

    // Without the lock, after the workers have ended: drops writers and header.
    void DropRun() EXCLUDES(lock_);

    // Constant after construction.
    const std::string destinationFolder_;
    const int64_t taskId_;
    // Owned. The notifier (the client's event thread) goes first in the
    // destructor; the file manager is used on the thread that runs Start (its
    // probe may be woken from any thread); the speed controller has a lock of
    // its own.
    std::unique_ptr<CTaskNotifier> notifier_;
    CFileManager* const fileManager_;
    Poco::SharedPtr<CSpeedController> speedController_;

    // Never held during a listener call, nor while a worker's thread is
    // joined; taken before the speed controller's lock and a worker's.
    common::CMutex lock_;
    // Where the probe was last sent to after redirects.
    std::string url_ GUARDED_BY(lock_);
    CWorkerRegistry workers_ GUARDED_BY(lock_);
    CRefusalPolicy refusals_ GUARDED_BY(lock_);
    std::shared_ptr<IFileSystem> fileSystem_ GUARDED_BY(lock_);
    Poco::SharedPtr<CConfig> config_ GUARDED_BY(lock_);
    std::string outputPath_ GUARDED_BY(lock_);
    // The run's sources, the one the plan was made from first; one (the
    // task's URL) without mirrors.
    CSourceSet sources_ GUARDED_BY(lock_);
    std::vector<std::string> sourceWarnings_ GUARDED_BY(lock_);
    RequestHeaders headers_ GUARDED_BY(lock_);
    int64_t totalSize_ GUARDED_BY(lock_) = 0;
    DownloadState reportedState_ GUARDED_BY(lock_) = DownloadState::Stopped;
    int32_t segmentCount_ GUARDED_BY(lock_) = 0;
    boost::shared_ptr<CFileSegmentHeader> header_ GUARDED_BY(lock_);
    std::vector<WriterPtr> writers_ GUARDED_BY(lock_);
    // The run's records by write token and who fetches each; its own lock
    // (the writers' threads advance the records through it). Set before the
    // writers start, cleared after they ended.
    CRangeBoard board_;
    bool done_ GUARDED_BY(lock_) = false;
    // A run was started and has not sent its OnTaskEnd yet.
    bool running_ GUARDED_BY(lock_) = false;
    // The state the last run's outcome names, from its end until the next
    // run starts: what the client reads then, whatever a worker's thread is
    // still doing on its way out.
    std::optional<DownloadState> endState_ GUARDED_BY(lock_);
    // Stop was called since the last Start began (any thread, no lock: Stop
    // comes while Start holds the lock to plan).
    std::atomic<bool> stopRequested_{false};
    // The first worker failure of the run: the code its outcome carries.
    int32_t firstFailure_ GUARDED_BY(lock_) = 0;
    std::string firstFailureMessage_ GUARDED_BY(lock_);
    // Why the plan failed, as the probe told it; empty when it did not say.
    std::string planFailure_ GUARDED_BY(lock_);
    // Writers of the current run still accept data (neither finished nor stopped).
    bool writersRunning_ GUARDED_BY(lock_) = false;
    // A run that cannot complete (a failed write, a hole, a failed combine):
    // its code, and the state the task reports from then on is Failed.
    int32_t failedCode_ GUARDED_BY(lock_) = 0;
    // Set by Start on the planning thread, read by the client.
    std::atomic<int64_t> resumedSize_{0};
};

}  // namespace downloader
