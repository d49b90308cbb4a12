#pragma once

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/task/CConfig.h"
#include "downloader/task/IDownloadListener.h"
#include "downloader/task/IDownloadTaskListener.h"
#include "downloader/task/RequestHeaders.h"
#include "downloader/task/TaskOutcome.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

class CDownloader;
class CFileManager;
class CFileSegmentHeader;
class CSpeedController;
class CTaskEventThread;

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
class CDownloadTask : public IDownloadListener, public IFileWriterListener {
  public:
    CDownloadTask(const std::string& url, const std::string& destinationFolder, int64_t taskId);
    ~CDownloadTask() override;
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    // Set before Start.
    void SetConfig(const Poco::SharedPtr<CConfig>& config);
    void SetListener(IDownloadTaskListener* listener);
    void SetHeaders(const RequestHeaders& headers);
    // The system calls of the writers and of the output file's rename; the
    // real ones unless a test puts a double in their place.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem);

    // Plans the download and starts every worker: 0, or a negative code. A
    // run still going is ended first (its OnTaskEnd says Stopped). Whatever
    // the code, the run ends in one OnTaskEnd; a failed Start's carries the
    // code it returned (or Stopped when Stop came during the plan).
    int32_t Start();
    // Any thread: ends the probe's connections (Start then fails) and asks
    // every worker to stop. Returns at once, or, while Start plans, once
    // Start has returned. The run's end follows as OnTaskEnd (Stopped, or
    // how it ended if it ended first).
    void Stop();
    // The overall state (DownloadState values) of the current workers.
    DownloadState GetState();
    // Bytes on disk or received so far; the total size once completed.
    int64_t GetDownloadedSize();
    std::string GetOutputPath();
    int64_t GetTaskId() const { return taskId_; }

    // The overall state of workers in these states: Downloading if any is;
    // else Connecting, Failed, Stopped, Forbidden, Completed, the first present;
    // Stopped when there are none.
    static DownloadState OverallState(const std::vector<DownloadState>& states);

    // IDownloadListener: worker events, on the worker's thread.
    void OnComplete(CDownloader* worker) override;
    void OnError(CDownloader* worker, common::ResultPtr result) override;
    void OnStateChange(CDownloader* worker, DownloadState state) override;
    void OnForbidden(CDownloader* worker, common::ResultPtr result) override;
    // The total size of the download, 0 until known.
    virtual int64_t GetFileSize();

    // IFileWriterListener.
    void OnWritten(uint64_t token, int64_t offset, int64_t length) override;
    void OnWriterFinished() override;
    void OnWriterError(int32_t code, const std::string& message) override;

  private:
    struct Entry {
        Poco::SharedPtr<CDownloader> worker;
        DownloadState state;
        // Its OnSegmentComplete was sent in this run.
        bool completeReported = false;
    };
    using Registry = std::vector<Entry>;

    // Lock held by the caller for all of these.
    int32_t IndexOf(const CDownloader* worker) const;
    DownloadState CurrentState() const;
    void EndWriters(bool finish);
    void CompleteDownload(int32_t index);
    int32_t CheckWritten() const;
    void FailRun(int32_t code, const std::string& message);
    bool RestartForbidden();
    void AbortRefusedIfIdle();
    void ReportSegmentComplete(int32_t index);
    Registry TakeWorkers();
    // Sends an event of the current run to the listener (nothing once the
    // run has ended).
    void Notify(std::function<void(IDownloadTaskListener&)> call);
    // Sends the terminal event, once per run: the completions not yet
    // reported go first, and nothing of the run follows it.
    void EndRun(const TaskOutcome& outcome);
    // Ends the run once no worker can change its state any more (all stopped,
    // failed or completed) and it did not complete.
    void EndIfSettled();
    void NotifyState(DownloadState state);
    int32_t StartRun();

    // Without the lock: stops the workers and lets their threads end.
    static void StopWorkers(Registry& workers);
    // Without the lock, after the workers have ended: drops writers and header.
    void DropRun();

    Registry workers_;
    std::shared_ptr<IFileSystem> fileSystem_;
    Poco::SharedPtr<CConfig> config_;
    std::string outputPath_;
    std::string url_;
    std::string destinationFolder_;
    RequestHeaders headers_;
    int64_t totalSize_ = 0;
    // Guarded by listenerMutex_, which the event thread holds during each
    // listener call: SetListener returns once a call under way has ended.
    // Recursive: a listener may call SetListener.
    std::recursive_mutex listenerMutex_;
    IDownloadTaskListener* listener_ = nullptr;
    std::unique_ptr<CTaskEventThread> events_;
    const int64_t taskId_;
    CFileManager* fileManager_;
    DownloadState reportedState_ = DownloadState::Stopped;
    // Recursive: listener calls made under it may call back into the getters.
    Poco::Mutex lock_;
    int32_t segmentCount_ = 0;
    int32_t restartCredits_ = 0;
    Poco::SharedPtr<CSpeedController> speedController_;
    boost::shared_ptr<CFileSegmentHeader> header_;
    std::vector<WriterPtr> writers_;
    // The run's segment records by write token (the index). Set before the
    // writers start and dropped after they ended, read-only in between: the
    // writers' threads advance the records through it without the lock.
    std::vector<SegmentPtr> ledger_;
    bool done_ = false;
    // A run was started and has not sent its OnTaskEnd yet.
    bool running_ = false;
    // Stop was called since the last Start began (any thread, no lock: Stop
    // comes while Start holds the lock to plan).
    std::atomic<bool> stopRequested_{false};
    // The first worker failure of the run: the code its outcome carries.
    int32_t firstFailure_ = 0;
    std::string firstFailureMessage_;
    // Writers of the current run still accept data (neither finished nor stopped).
    bool writersRunning_ = false;
    // A run that cannot complete (a failed write, a hole, a failed combine):
    // its code, and the state the task reports from then on is Failed.
    int32_t failedCode_ = 0;
    // Set by a writer's thread (without the task lock) when a write failed.
    std::atomic<int32_t> writerError_{0};
};

}  // namespace downloader
