#pragma once

#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/CMutex.h"
#include "common/CResult.h"
#include "downloader/net/CConnectionWaker.h"
#include "downloader/types/CInfo.h"
#include "downloader/types/CProgress.h"
#include "downloader/types/CState.h"
#include "downloader/types/DownloadState.h"
#include "downloader/types/WorkerEnd.h"
#include "downloader/workers/CCommandTaker.h"
#include "downloader/workers/CCuttableAnswers.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/CSpeedControlImpl.h"

namespace downloader {

// The task's thread calls StartThread, Start, Stop, Restart, AbortIfForbidden
// and the destructor; everything else runs on the worker's own thread.
//
// A connection worker: one thread that takes commands from its CState queue
// and runs the download of one segment with a bounded retry policy, reporting
// every state change, error, refusal and completion through its CProgress.
// Protocol work is left to subclasses (CGeneralDownloader and below).
//
// Stop and shutdown wake the thread wherever it waits: a command wait ends
// on the command, a speed-limit pause on the wake-up event, and a connect or
// read on the network on the connection waker, which shuts the worker's
// sockets down from the stopping thread (subclasses make every socket
// through GetWaker).
//
// Shutdown order (ShutdownThread, called by the most derived destructor while
// the whole object still exists): queue Quit, wake, join the thread (always:
// every wait above ends), then release the writer and the dispatcher.
class CDownloader : public Poco::Runnable, public CSpeedControlImpl {
  public:
    // Source of the current time for DecorateRequestUrl.
    using Clock = std::function<Poco::Timestamp()>;

    // A worker without a range that waits for an answer on its way to stall
    // (to take it over) looks again at least this often: the answers it
    // waits for mostly end instead, and the run ends only once every worker
    // has seen that nothing is left.
    static constexpr int64_t kTakeOverRecheckMicros = 20 * 1000;

    CDownloader();
    ~CDownloader() override;

    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // Thread body: the command loop.
    void run() override;

    // Keeps the writer, starts the thread and waits until it reaches its
    // command queue. Call once.
    void StartThread(const WriterPtr& writer);
    // Replaces the dispatcher with one for `info` and queues a Start command;
    // nothing happens once the thread has ended.
    void Start(const CInfo& info);
    // Queues a Stop command and cuts a speed-limit pause short.
    void Stop();
    // Starts again with the current job (Start's effects). False, with the
    // state left as it was, when there is no job or no running thread.
    bool Restart();
    // Queues an Abort command when the state is Forbidden.
    void AbortIfForbidden();
    // Another connection took over the rest of the answer this worker reads
    // for record `token`: its connection is ended now, so that a read
    // waiting on a stalled answer returns at once; nothing happens when the
    // worker no longer reads answers for that record. Any thread.
    void CutAnswer(uint64_t token);

    // One segment with retries.
    common::CResult& Download(common::CResult& result);
    virtual common::CResult& Receive(common::CResult& result) = 0;
    virtual common::CResult& Login(common::CResult& result) = 0;
    virtual common::CResult& Close(common::CResult& result) = 0;
    // Checks that the job names a URL, a target file and a start offset
    // (ValidateJob); logs what it lacks.
    common::CResult& Validate(common::CResult& result);
    // Appends dl_start_time and thread_id query parameters to a request URL
    // (DecorateRequestUrl in WorkerJob.h, with the worker's clock).
    std::string DecorateRequestUrl(const std::string& url);

    // True exactly while the state is Downloading.
    bool IsDownloading() const override;

    DownloadState GetState() const { return state_->GetState(); }
    bool IsConnected() const { return connected_.load(); }
    int32_t GetLastError() const { return lastError_.load(); }
    // Empty before the first Start.
    ProgressPtr GetProgress() const;
    // Share of the segment already received, in percent.
    double GetPercent() const { return percent_.load(); }
    // Last measured receive speed, KiB/s (0 outside a receive).
    double GetSpeed() const { return speed_.load(); }
    // The outcome of the last Download (empty before the first).
    common::CResult GetLastResult() const;
    // Microseconds since 1970 after which the download fails with
    // kTimeLimitReached (0: no limit). Set before Start.
    void SetDeadline(int64_t epochMicroseconds) { waker_.SetDeadline(epochMicroseconds); }
    // Tests fix the time that DecorateRequestUrl writes.
    void SetClock(const Clock& clock);

  protected:
    // Sets the state and, when `report` is true, sends the state change event.
    void SetState(DownloadState state, bool report);
    // The pause of waitMs between two attempts, cut short by any command.
    // False when a Stop, Quit or Abort ended the download.
    bool RetryPeep(common::CResult& result, long waitMs);
    // The server asked to wait this long before the next attempt (negative:
    // it did not); reset before every attempt.
    void SetRetryAfter(long ms) { retryAfterMs_ = ms; }
    // Keeps the outcome of the running Download for GetLastResult; called
    // before the final state is reported.
    void Publish(const common::CResult& result);
    // Makes `info` the worker's job (a new progress, with what its segment
    // already holds counted as received) and returns its progress.
    ProgressPtr AdoptJob(const CInfo& info);
    // See the shutdown order above. Safe to call more than once.
    void ShutdownThread();

    // After a failed attempt: past the deadline the download fails with
    // kTimeLimitReached (false); after a wake-up, a waiting Stop, Quit or
    // Abort ends it as RetryPeep does (false); otherwise true.
    bool ContinueAfterWake(common::CResult& result);
    // Records how a command or the deadline ended the download (the result,
    // the end told; a fault also logged); false
    // when it ended, true when it goes on.
    bool Honour(const CCommandTaker::Ending& ending, common::CResult& result);

    // The worker's thread: it reads answers for record `token` from now on
    // (CutAnswer may end them), and no more.
    void BeginAnswers(uint64_t token) { answers_.Begin(token); }
    void EndAnswers() { answers_.End(); }
    // CutAnswer ended a connection since BeginAnswers.
    bool AnswerCut() const { return answers_.WasCut(); }

    CState& GetCommandQueue() { return *state_; }
    CCommandTaker& GetCommandTaker() { return commands_; }
    CConnectionWaker& GetWaker() { return waker_; }
    WriterPtr GetWriter() const { return writer_; }
    void SetPercent(double percent) { percent_.store(percent); }
    void SetSpeed(double speed, int64_t time);

  private:
    struct Attempts;
    // How an attempt ends: another attempt, no attempt left, the download
    // over (its result set), or (inside an attempt) go on.
    enum class Turn { Again, GiveUp, Ended, Proceed };

    // The steps of Download, over what its attempts share.
    Turn Attempt(Attempts& a, common::CResult& result);
    // Receive, with its code as the attempt counts it (0: the range done).
    int32_t ReceiveAttempt(common::CResult& received);
    // What a received code means: a retry, another source, the end.
    Turn AfterReceive(Attempts& a, common::CResult& received, int32_t code,
                      common::CResult& result);
    // The attempt's outcome published, the connection closed; the next
    // range when the listener has one.
    Turn EndAttempt(Attempts& a, const common::CResult& received, int32_t code,
                    common::CResult& result);
    // True when the listener gave another range (adopted); `ended` when a
    // command ended the wait for one.
    bool NextRange(Attempts& a, common::CResult& result, bool& ended);
    void FreshBudget(Attempts& a);
    void Fail(Attempts& a, const common::CResult& failed, bool log, common::CResult& result);
    bool MoveSource(Attempts& a, int32_t code);
    Turn RetryOrEnd(Attempts& a, common::CResult& failed, int32_t code, common::CResult& result);
    common::CResult& GiveUp(Attempts& a, common::CResult& result);
    // The download is over: the state set and the end told, once per
    // download. EndWith also keeps `result` for GetLastResult first.
    void End(const WorkerEnd& end);
    void EndWith(DownloadState state, const common::CResult& result);

    // Constant after construction.
    Poco::SharedPtr<CState> state_;
    CConnectionWaker waker_;
    // Worker's thread only.
    CCommandTaker commands_;

    // Replaced by Start on the task's thread, read by the worker's thread
    // after it took the Start command.
    mutable common::CMutex mutex_;
    ProgressPtr progress_ GUARDED_BY(mutex_);
    Clock clock_ GUARDED_BY(mutex_);
    common::CResult lastResult_ GUARDED_BY(mutex_);

    // Which record's answers the worker reads, for CutAnswer.
    CCuttableAnswers answers_;

    // Task's thread only.
    Poco::Thread thread_;
    bool threadStarted_ = false;
    bool threadJoined_ = false;

    // Written by the worker's thread, readable anywhere.
    std::atomic<double> speed_{0.0};
    std::atomic<int64_t> speedTime_{0};
    std::atomic<double> percent_{0.0};
    std::atomic<int32_t> lastError_{0};
    std::atomic<bool> connected_{false};

    // Worker's thread only: the last download ended refused (Forbidden).
    bool endedRefused_ = false;
    long retryAfterMs_ = -1;

    // Set by StartThread before the thread starts; dropped when run ends.
    WriterPtr writer_;
};

using DownloaderPtr = Poco::SharedPtr<CDownloader>;

}  // namespace downloader
