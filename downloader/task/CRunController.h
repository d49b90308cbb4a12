#pragma once

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/task/CRangeBoard.h"
#include "downloader/task/CRefusalPolicy.h"
#include "downloader/task/CSourceSet.h"
#include "downloader/task/CWorkerRegistry.h"
#include "downloader/task/RunVerdict.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/IDownloadListener.h"
#include "downloader/types/IRangeSource.h"
#include "downloader/types/RequestHeaders.h"
#include "downloader/types/TaskOutcome.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

class CDownloader;
class CSpeedController;
class CTaskNotifier;

// The worker events and questions run on the worker threads; the rest is
// called by its task on the client's thread. One lock (Lock(), the task's
// run lock) serialises them all: the task holds it to open, plan and launch
// a run and to close one, and guards its own settings with it. What the
// client hears is posted to the notifier under the lock and delivered on
// its event thread without it.
//
// One download task's run: its workers (CWorkerRegistry), what is done with
// refused ones (CRefusalPolicy), its sources (CSourceSet), its ledger of
// ranges (CRangeBoard), its writer and segment header; it hears the
// workers' events and answers their questions, and decides the run's end in
// one place (DecideRun over RunFacts): wait, produce the output, give the
// handed-over workers up, or end with one outcome (OnTaskEnd).
//
// Shutdown order (Close, then StopAll and DropRun): the workers are taken
// out under the lock, stopped outside it and their threads end, then the
// writers stop and are waited for, and only then the segment header closes,
// so that no late write touches a closed mapping.
class CRunController : public IDownloadListener, public IRangeSource {
  public:
    // What StartRun starts the planned run with.
    struct Setup {
        Poco::SharedPtr<CConfig> config;
        std::shared_ptr<IFileSystem> fileSystem;
        // The task's URL and headers, the source when the plan found none.
        std::string url;
        RequestHeaders headers;
        std::vector<FileSource> found;
        // Microseconds since the epoch; 0: none.
        int64_t deadline = 0;
    };

    // Each outlives the controller.
    CRunController(CTaskNotifier& notifier, CFileManager& fileManager, CSpeedController& speed);
    CRunController(const CRunController&) = delete;
    CRunController& operator=(const CRunController&) = delete;

    common::CMutex& Lock() RETURN_CAPABILITY(lock_) { return lock_; }

    // Any thread, no lock: Stop comes while the task holds the lock to plan.
    void RequestStop() { stopRequested_ = true; }
    void ClearStop() { stopRequested_ = false; }
    bool StopRequested() const { return stopRequested_; }

    // The run's life, in order, each under the lock. Close ends the run still
    // going with `outcome` (nothing when none goes) and takes its workers out;
    // the caller stops them without the lock, then calls DropRun.
    CWorkerRegistry::Entries Close(const TaskOutcome& outcome) REQUIRES(lock_);
    // A new run begins: it ends in exactly one OnTaskEnd.
    void Open() REQUIRES(lock_);
    // Forgets how the last run went, before its plan.
    void Reset() REQUIRES(lock_);
    // What the plan gave: its segment header (closed by DropRun), then,
    // once it holds records, the output path and the file's size.
    void AdoptHeader(const HeaderPtr& header) REQUIRES(lock_);
    void AdoptOutput(const std::string& outputPath) REQUIRES(lock_);
    void SetSourceWarnings(const std::vector<std::string>& warnings) REQUIRES(lock_);
    // Starts the planned run over `records`: its sources, board, writer and
    // workers. 0, or a negative code (what was started stays for Close).
    int32_t StartRun(const std::vector<SegmentPtr>& records, const Setup& setup) REQUIRES(lock_);
    // Without the lock, after the workers have ended: drops writers and header.
    void DropRun() EXCLUDES(lock_);

    // What the task's getters read (see CDownloadTask).
    CWorkerRegistry::Entries Workers() EXCLUDES(lock_);
    DownloadState State() EXCLUDES(lock_);
    int64_t DownloadedSize() EXCLUDES(lock_);
    int64_t ReceivedSize() EXCLUDES(lock_);
    std::string OutputPath() EXCLUDES(lock_);
    int64_t FileSize() EXCLUDES(lock_);
    std::vector<std::string> SourceWarnings() EXCLUDES(lock_);

    // IDownloadListener: worker events, on the worker's thread.
    void OnStateChange(CDownloader* worker, DownloadState state) override EXCLUDES(lock_);
    void OnAttemptFailed(CDownloader* worker, int32_t code) override EXCLUDES(lock_);
    void OnEnded(CDownloader* worker, const WorkerEnd& end) override EXCLUDES(lock_);
    // IRangeSource: the workers' questions, on the worker's thread.
    bool OnRangeDone(CDownloader* worker, CInfo& job) override EXCLUDES(lock_);
    int64_t TakeOverWaitMicros(CDownloader* worker, const CInfo& job) override EXCLUDES(lock_);
    bool OnRefused(CDownloader* worker) override EXCLUDES(lock_);
    bool OnSourceFailed(CDownloader* worker, CInfo& job, int32_t code) override EXCLUDES(lock_);

  private:
    // The run still hands `worker` ranges (it is of this run, which is not ending).
    bool HandsOutRanges(const CDownloader* worker) const REQUIRES(lock_);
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

    // The task's; each has a lock of its own or is used under this one.
    CTaskNotifier& notifier_;
    CFileManager& fileManager_;
    CSpeedController& speedController_;

    // Never held during a listener call, nor while a worker's thread is
    // joined; taken before the speed controller's lock and a worker's.
    common::CMutex lock_;
    CWorkerRegistry workers_ GUARDED_BY(lock_);
    CRefusalPolicy refusals_ GUARDED_BY(lock_);
    std::string outputPath_ GUARDED_BY(lock_);
    // The run's sources, the one the plan was made from first; one (the
    // task's URL) without mirrors.
    CSourceSet sources_ GUARDED_BY(lock_);
    std::vector<std::string> sourceWarnings_ GUARDED_BY(lock_);
    int64_t totalSize_ GUARDED_BY(lock_) = 0;
    DownloadState reportedState_ GUARDED_BY(lock_) = DownloadState::Stopped;
    int32_t segmentCount_ GUARDED_BY(lock_) = 0;
    HeaderPtr header_ GUARDED_BY(lock_);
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
    // Stop was called since the last Start began.
    std::atomic<bool> stopRequested_{false};
    // The first worker failure of the run: the code its outcome carries.
    int32_t firstFailure_ GUARDED_BY(lock_) = 0;
    std::string firstFailureMessage_ GUARDED_BY(lock_);
    // Writers of the current run still accept data (neither finished nor stopped).
    bool writersRunning_ GUARDED_BY(lock_) = false;
    // A run that cannot complete (a failed write, a hole, a failed combine):
    // its code, and the state the task reports from then on is Failed.
    int32_t failedCode_ GUARDED_BY(lock_) = 0;
};

}  // namespace downloader
