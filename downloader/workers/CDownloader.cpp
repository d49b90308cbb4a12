#include "downloader/workers/CDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CRetryPolicy.h"
#include "downloader/workers/WorkerJob.h"

namespace downloader {
namespace {

void LogDecidingError(const common::CResult& result) {
    Poco::Logger::root().error(result.GetResultItem()->GetMessage());
}

}  // namespace

CDownloader::CDownloader()
    : state_(new CState()),
      commands_(*state_, waker_),
      clock_([] { return Poco::Timestamp(); }),
      answers_(waker_) {}

CDownloader::~CDownloader() {
    ShutdownThread();
}

void CDownloader::ShutdownThread() {
    if (!threadStarted_ || threadJoined_) {
        return;
    }
    state_->QueueQuit();
    Wake();
    waker_.Wake();
    thread_.join();
    threadJoined_ = true;
}

void CDownloader::run() {
    for (;;) {
        ChangeStateRequestPtr request = state_->Take();
        if (request.isNull()) {
            continue;
        }
        const int32_t type = request->GetType();
        if (type == CChangeStateRequest::Quit) {
            break;
        }
        if (type == CChangeStateRequest::Abort) {
            // A refused worker that waits is given up: it ends failed with
            // the result it waited on.
            End(WorkerEnd::Of(DownloadState::Failed, GetLastResult()));
            continue;
        }
        if (type == CChangeStateRequest::Start) {
            request = nullptr;
            // A new download makes live connections again, unless a command
            // that wants it ended is already waiting.
            waker_.Reset();
            if (state_->HasPending()) {
                waker_.Wake();
            }
            common::CResult result;
            endedRefused_ = false;
            Download(result);
            // Decided on how this download ended, not on the state value: the
            // task may already have restarted a refused worker (state
            // Connecting, a Start queued), and that Start must be taken.
            if (!endedRefused_) {
                break;
            }
        }
        // Stop while idle: nothing to end.
    }
    state_->Finish();
    writer_ = nullptr;
}

void CDownloader::StartThread(const WriterPtr& writer) {
    writer_ = writer;
    threadStarted_ = true;
    thread_.start(*this);
    state_->WaitReady();
}

void CDownloader::Start(const CInfo& info) {
    if (!threadStarted_ || !thread_.isRunning()) {
        return;
    }
    AdoptJob(info);
    // Not reported: the thread reports Connecting when it takes the command.
    // Until then the worker must not read as stopped.
    SetState(DownloadState::Connecting, false);
    state_->PostStart(info);
}

void CDownloader::Stop() {
    state_->PostStop();
    Wake();
    waker_.Wake();
}

ProgressPtr CDownloader::AdoptJob(const CInfo& info) {
    ProgressPtr progress(new CProgress(info));
    const SegmentPtr segment = info.GetSegment();
    if (segment) {
        const int64_t done = segment->GetDone();
        const int64_t total = segment->GetEnd() - segment->GetStart();
        progress->SetReceived(done);
        if (total > 0 && done <= total) {
            SetPercent(static_cast<double>(done) / static_cast<double>(total) * 100.0);
        }
    }
    common::CLock lock(mutex_);
    progress_ = progress;
    return progress;
}

bool CDownloader::Restart() {
    const ProgressPtr progress = GetProgress();
    if (progress.isNull() || !threadStarted_ || !thread_.isRunning()) {
        return false;  // nothing would take the Start: the state must not say Connecting
    }
    Start(progress->GetInfo());
    return true;
}

void CDownloader::AbortIfForbidden() {
    if (GetState() == DownloadState::Forbidden) {
        state_->PostAbort();
    }
}

void CDownloader::CutAnswer(uint64_t token) {
    answers_.Cut(token);
}

ProgressPtr CDownloader::GetProgress() const {
    common::CLock lock(mutex_);
    return progress_;
}

void CDownloader::Publish(const common::CResult& result) {
    common::CLock lock(mutex_);
    lastResult_ = result;
}

common::CResult CDownloader::GetLastResult() const {
    common::CLock lock(mutex_);
    return lastResult_;
}

void CDownloader::SetClock(const Clock& clock) {
    common::CLock lock(mutex_);
    clock_ = clock;
}

bool CDownloader::IsDownloading() const {
    return GetState() == DownloadState::Downloading;
}

void CDownloader::SetState(DownloadState state, bool report) {
    state_->SetState(state);
    if (report) {
        ProgressPtr progress = GetProgress();
        if (!progress.isNull()) {
            progress->FireStateChangeEvent(this, state);
        }
    }
}

void CDownloader::End(const WorkerEnd& end) {
    SetState(end.state, false);
    ProgressPtr progress = GetProgress();
    if (!progress.isNull()) {
        progress->FireEndedEvent(this, end);
    }
}

void CDownloader::EndWith(DownloadState state, const common::CResult& result) {
    Publish(result);
    End(WorkerEnd::Of(state, result));
}

void CDownloader::SetSpeed(double speed, int64_t time) {
    speed_.store(speed);
    speedTime_.store(time);
}

// What the attempts of one download share: the job, the retry budget and
// what the failures said.
struct CDownloader::Attempts {
    ProgressPtr progress;
    Poco::SharedPtr<CConfig> config;
    CRetryPolicy policy{0, 0};
    bool namesRetried = false;
    // Attempts that the server refused with 403 (its connection limit).
    int32_t refused = 0;
    // What the last failed attempt said, for the message when none is left.
    std::string lastFailure;
};

common::CResult& CDownloader::Download(common::CResult& result) {
    Attempts a;
    a.progress = GetProgress();
    a.config = a.progress->GetInfo().GetConfig();
    FreshBudget(a);
    if (!a.config.isNull()) {
        waker_.SetMinSpeed(a.config->GetMinSpeed(), a.config->GetMinSpeedTime());
        a.namesRetried = a.config->GetRetryUnresolvedNames();
    }
    for (;;) {
        retryAfterMs_ = -1;
        switch (Attempt(a, result)) {
            case Turn::Again:
                continue;
            case Turn::GiveUp:
                return GiveUp(a, result);
            default:
                return result;
        }
    }
}

CDownloader::Turn CDownloader::Attempt(Attempts& a, common::CResult& result) {
    common::CResult attempt;
    Validate(attempt);
    if (attempt.GetCode() < 0) {
        Fail(a, attempt, true, result);
        return Turn::Ended;
    }
    SetState(DownloadState::Connecting, true);
    try {
        Login(attempt);
    } catch (...) {
        // A connection that cannot even be set up (refused, reset, timed
        // out) is retried like a broken one.
        attempt.AddError(common::kLoginException, "Login Implement fail");
        LogDecidingError(attempt);
    }
    if (attempt.GetCode() < 0) {
        if (!ContinueAfterWake(attempt)) {
            result = attempt;
            return Turn::Ended;
        }
        if (!CRetryPolicy::IsRetried(attempt.GetCode(), a.namesRetried)) {
            Fail(a, attempt, false, result);  // Login logged it
            return Turn::Ended;
        }
        return RetryOrEnd(a, attempt, attempt.GetCode(), result);
    }
    common::CResult received;
    int32_t code = 0;
    if (GetState() != DownloadState::Completed) {
        code = ReceiveAttempt(received);
        const Turn turn = AfterReceive(a, received, code, result);
        if (turn != Turn::Proceed) {
            return turn;
        }
    }
    return EndAttempt(a, received, code, result);
}

int32_t CDownloader::ReceiveAttempt(common::CResult& received) {
    connected_.store(true);
    SetState(DownloadState::Downloading, true);
    try {
        Receive(received);
    } catch (...) {
        received.AddError(common::kConnectionBroken, "Failed to connect server");
        LogDecidingError(received);
    }
    int32_t code = received.GetCode();
    if (GetState() == DownloadState::Completed) {
        code = 0;
        lastError_.store(0);
    } else if (code != common::HttpStatusCode(200) && code != common::HttpStatusCode(206)) {
        lastError_.store(code);
    }
    return code;
}

CDownloader::Turn CDownloader::AfterReceive(Attempts& a, common::CResult& received, int32_t code,
                                            common::CResult& result) {
    // A 403 after the probe succeeded is the server's connection limit: the
    // worker waits in Forbidden once its attempts are used.
    const bool refused = code == common::HttpStatusCode(403);
    IRangeSource* ranges = a.progress->GetInfo().GetRangeSource();
    if (refused && MoveSource(a, code)) {
        return Turn::Again;  // another source fetches the range
    }
    if (refused && ranges != nullptr && ranges->OnRefused(this)) {
        // Another connection fetches the range now: no retry rounds.
        result = received;
        endedRefused_ = true;
        EndWith(DownloadState::Forbidden, result);
        return Turn::Ended;
    }
    if (refused || CRetryPolicy::IsRetried(code, a.namesRetried)) {
        a.refused += refused ? 1 : 0;
        if (!ContinueAfterWake(received)) {
            result = received;
            return Turn::Ended;
        }
        return RetryOrEnd(a, received, code, result);
    }
    if (code >= 0) {
        return Turn::Proceed;
    }
    if (!ContinueAfterWake(received)) {
        result = received;
        return Turn::Ended;
    }
    // A source that no longer gives the file (404, ...): another one may.
    if (common::IsHttpStatusCode(code) && MoveSource(a, code)) {
        return Turn::Again;
    }
    Fail(a, received, false, result);
    return Turn::Ended;
}

CDownloader::Turn CDownloader::EndAttempt(Attempts& a, const common::CResult& received,
                                          int32_t code, common::CResult& result) {
    const bool known = code == 0 || code == common::kFileStop || code == common::kQuit;
    result = known ? received : common::CResult();
    Publish(result);
    common::CResult closed;
    Close(closed);
    if (code == 0) {
        bool ended = false;
        if (NextRange(a, result, ended)) {
            return Turn::Again;
        }
        if (ended) {
            return Turn::Ended;
        }
        End(WorkerEnd{DownloadState::Completed, 0, std::string()});
    } else {
        // A command ended the receive (Stop, or Quit as the worker goes).
        End(WorkerEnd::Of(DownloadState::Stopped, result));
    }
    return Turn::Ended;
}

bool CDownloader::NextRange(Attempts& a, common::CResult& result, bool& ended) {
    // The connection is free: the range source may give it the next range.
    CInfo job = a.progress->GetInfo();
    IRangeSource* ranges = job.GetRangeSource();
    // Not complete while it may still get a range: another worker that
    // completes meanwhile must not take the run for done.
    SetState(DownloadState::Connecting, false);
    bool more = ranges != nullptr && ranges->OnRangeDone(this, job);
    // Nothing now, but an answer still on its way may stall and be worth
    // taking over: ask again then. A command ends the wait.
    for (int64_t wait = 0;
         !more && ranges != nullptr && (wait = ranges->TakeOverWaitMicros(this, job)) > 0;) {
        wait = std::min(wait, kTakeOverRecheckMicros);
        if (!RetryPeep(result, static_cast<long>((wait + 999) / 1000))) {
            ended = true;
            return false;
        }
        more = ranges->OnRangeDone(this, job);
    }
    if (!more) {
        return false;
    }
    a.progress = AdoptJob(job);
    FreshBudget(a);
    return true;
}

void CDownloader::FreshBudget(Attempts& a) {
    a.policy = CRetryPolicy(a.config.isNull() ? 0 : a.config->GetRetryCount(),
                            a.config.isNull() ? 0 : a.config->GetRetryInterval());
    a.refused = 0;
}

void CDownloader::Fail(Attempts& a, const common::CResult& failed, bool log,
                       common::CResult& result) {
    // Ends the download at once with the code of the failed attempt.
    result = failed;
    EndWith(DownloadState::Failed, result);
    if (log) {
        LogDecidingError(failed);
    }
}

bool CDownloader::MoveSource(Attempts& a, int32_t code) {
    // With several sources the task may move the job to another one: the
    // same range is then asked for there at once, with a new retry budget.
    CInfo job = a.progress->GetInfo();
    IRangeSource* ranges = job.GetRangeSource();
    if (ranges == nullptr || !ranges->OnSourceFailed(this, job, code)) {
        return false;
    }
    a.progress = AdoptJob(job);
    FreshBudget(a);
    return true;
}

CDownloader::Turn CDownloader::RetryOrEnd(Attempts& a, common::CResult& failed, int32_t code,
                                          common::CResult& result) {
    // Reports the failed attempt and, when the policy allows another one,
    // waits for it.
    a.lastFailure = failed.GetResultItem()->GetMessage();
    a.progress->FireAttemptFailedEvent(this, code);
    // A connection that failed (refused, reset, cut, a wrong answer) leaves
    // its source at once; a status (5xx, 408, 429) once its retries are used
    // up.
    if (!common::IsHttpStatusCode(code) && MoveSource(a, code)) {
        return Turn::Again;
    }
    if (!a.policy.Fail()) {
        return MoveSource(a, code) ? Turn::Again : Turn::GiveUp;
    }
    if (RetryPeep(failed, a.policy.NextWait(retryAfterMs_))) {
        return Turn::Again;
    }
    // A command ended the download meanwhile.
    result = failed;
    return Turn::Ended;
}

common::CResult& CDownloader::GiveUp(Attempts& a, common::CResult& result) {
    result = common::CResult();
    result.AddError(common::kTooManyRetries,
                    "gave up after " + std::to_string(a.policy.GetAttempts()) + " attempts" +
                        (a.lastFailure.empty() ? std::string() : "; the last: " + a.lastFailure));
    // Refused on its last attempts, it waits for a connection to be handed over.
    endedRefused_ = a.refused > 0;
    EndWith(endedRefused_ ? DownloadState::Forbidden : DownloadState::Failed, result);
    LogDecidingError(result);
    return result;
}

bool CDownloader::RetryPeep(common::CResult& result, long waitMs) {
    return Honour(commands_.Peep(waitMs), result);
}

bool CDownloader::ContinueAfterWake(common::CResult& result) {
    return Honour(commands_.AfterWake(), result);
}

bool CDownloader::Honour(const CCommandTaker::Ending& ending, common::CResult& result) {
    if (!ending.ends) {
        return true;
    }
    result.Assign(common::CResult(ending.name));
    result.AddError(ending.code, ending.message);
    EndWith(ending.state, result);
    if (ending.fault) {
        LogDecidingError(result);
    }
    return false;
}

common::CResult& CDownloader::Validate(common::CResult& result) {
    result.SetName("Validate");
    try {
        ValidateJob(GetProgress()->GetInfo(), result);
    } catch (const Poco::Exception& e) {
        result.AddError(common::kMissingJobData, e.message());
    }
    if (result.GetCode() < 0) {
        LogDecidingError(result);
    }
    return result;
}

std::string CDownloader::DecorateRequestUrl(const std::string& url) {
    ProgressPtr progress = GetProgress();
    const SegmentPtr segment = progress.isNull() ? SegmentPtr() : progress->GetInfo().GetSegment();
    Clock clock;
    {
        common::CLock lock(mutex_);
        clock = clock_;
    }
    return downloader::DecorateRequestUrl(url, segment, clock());
}

}  // namespace downloader
