#include "downloader/workers/CDownloader.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CRetryPolicy.h"

namespace downloader {
namespace {

void LogDecidingError(const common::CResult& result) {
    Poco::Logger::root().error(result.GetResultItem()->GetMessage());
}

}  // namespace

CDownloader::CDownloader() : state_(new CState()), clock_([] { return Poco::Timestamp(); }) {}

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
            SetState(DownloadState::Failed, true);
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
    common::CLock lock(answerMutex_);
    if (answering_ && answerToken_ == token) {
        answerCut_.store(true);
        waker_.Interrupt();
    }
}

void CDownloader::BeginAnswers(uint64_t token) {
    common::CLock lock(answerMutex_);
    answering_ = true;
    answerToken_ = token;
    answerCut_.store(false);
}

void CDownloader::EndAnswers() {
    common::CLock lock(answerMutex_);
    answering_ = false;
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

void CDownloader::SetSpeed(double speed, int64_t time) {
    speed_.store(speed);
    speedTime_.store(time);
}

common::CResult& CDownloader::Download(common::CResult& result) {
    ProgressPtr progress = GetProgress();
    const Poco::SharedPtr<CConfig> config = progress->GetInfo().GetConfig();
    CRetryPolicy policy(config.isNull() ? 0 : config->GetRetryCount(),
                        config.isNull() ? 0 : config->GetRetryInterval());
    if (!config.isNull()) {
        waker_.SetMinSpeed(config->GetMinSpeed(), config->GetMinSpeedTime());
    }
    const bool namesRetried = !config.isNull() && config->GetRetryUnresolvedNames();

    int32_t forbidden = 0;
    // Ends the download at once with the code of the failed attempt.
    auto fail = [&](const common::CResult& failed, bool log) -> common::CResult& {
        result = failed;
        Publish(result);
        SetState(DownloadState::Failed, true);
        progress->FireErrorEvent(this, failed.GetCode());
        if (log) {
            LogDecidingError(failed);
        }
        return result;
    };
    enum class Next { Retry, GiveUp, Ended };
    // Reports a failed attempt and, when the policy allows another one, waits
    // for it; Ended when a command ended the download meanwhile.
    // What the last failed attempt said, for the message when none is left.
    std::string lastFailure;
    // With several sources the task may move the job to another one: the
    // same range is then asked for there at once, with a new retry budget.
    auto moveSource = [&](int32_t code) {
        CInfo job = progress->GetInfo();
        IDownloadListener* listener = job.GetListener();
        if (listener == nullptr || !listener->OnSourceFailed(this, job, code)) {
            return false;
        }
        progress = AdoptJob(job);
        policy = CRetryPolicy(config.isNull() ? 0 : config->GetRetryCount(),
                              config.isNull() ? 0 : config->GetRetryInterval());
        forbidden = 0;
        return true;
    };
    auto retryAfter = [&](common::CResult& failed, int32_t code) {
        lastFailure = failed.GetResultItem()->GetMessage();
        progress->FireErrorEvent(this, code);
        // A connection that failed (refused, reset, cut, a wrong answer)
        // leaves its source at once; a status (5xx, 408, 429) once its
        // retries are used up.
        if (!common::IsHttpStatusCode(code) && moveSource(code)) {
            return Next::Retry;
        }
        if (!policy.Fail()) {
            return moveSource(code) ? Next::Retry : Next::GiveUp;
        }
        return RetryPeep(failed, policy.NextWait(retryAfterMs_)) ? Next::Retry : Next::Ended;
    };
    Next next = Next::Retry;
    while (next == Next::Retry) {
        retryAfterMs_ = -1;
        common::CResult attempt;
        Validate(attempt);
        if (attempt.GetCode() < 0) {
            return fail(attempt, true);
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
                return result;
            }
            if (!CRetryPolicy::IsRetried(attempt.GetCode(), namesRetried)) {
                return fail(attempt, false);  // Login logged it
            }
            next = retryAfter(attempt, attempt.GetCode());
            if (next == Next::Ended) {
                result = attempt;
                return result;
            }
            continue;
        }

        common::CResult received;
        int32_t code = 0;
        if (GetState() != DownloadState::Completed) {
            connected_.store(true);
            SetState(DownloadState::Downloading, true);
            try {
                Receive(received);
            } catch (...) {
                received.AddError(common::kConnectionBroken, "Failed to connect server");
                LogDecidingError(received);
            }
            code = received.GetCode();
            if (GetState() == DownloadState::Completed) {
                code = 0;
                lastError_.store(0);
            } else if (code != common::HttpStatusCode(200) && code != common::HttpStatusCode(206)) {
                lastError_.store(code);
            }
            // A 403 after the probe succeeded is the server's connection
            // limit: the worker waits in Forbidden once its attempts are used.
            const bool refused = code == common::HttpStatusCode(403);
            IDownloadListener* listener = progress->GetInfo().GetListener();
            if (refused && moveSource(code)) {
                continue;  // another source fetches the range
            }
            if (refused && listener != nullptr && listener->OnRefused(this)) {
                // Another connection fetches the range now: no retry rounds.
                result = received;
                Publish(result);
                endedRefused_ = true;
                SetState(DownloadState::Forbidden, true);
                return result;
            }
            if (refused || CRetryPolicy::IsRetried(code, namesRetried)) {
                forbidden += refused ? 1 : 0;
                if (!ContinueAfterWake(received)) {
                    result = received;
                    return result;
                }
                next = retryAfter(received, code);
                if (next == Next::Ended) {
                    result = received;
                    return result;
                }
                continue;
            }
            if (code < 0) {
                if (!ContinueAfterWake(received)) {
                    result = received;
                    return result;
                }
                // A source that no longer gives the file (404, ...): another
                // one may.
                if (common::IsHttpStatusCode(code) && moveSource(code)) {
                    continue;
                }
                result = received;
                Publish(result);
                SetState(DownloadState::Failed, true);
                progress->FireErrorEvent(this, code);
                return result;
            }
        }

        const bool known = code == 0 || code == common::kFileStop || code == common::kQuit;
        result = known ? received : common::CResult();
        Publish(result);
        common::CResult closed;
        Close(closed);
        if (code == 0) {
            // The connection is free: the listener may give it the next range.
            CInfo job = progress->GetInfo();
            IDownloadListener* listener = job.GetListener();
            // Not complete while it may still get a range: another worker
            // that completes meanwhile must not take the run for done.
            SetState(DownloadState::Connecting, false);
            bool more = listener != nullptr && listener->OnRangeDone(this, job);
            // Nothing now, but an answer still on its way may stall and be
            // worth taking over: ask again then. A command ends the wait.
            for (int64_t wait = 0; !more && listener != nullptr &&
                                   (wait = listener->TakeOverWaitMicros(this, job)) > 0;) {
                wait = std::min(wait, kTakeOverRecheckMicros);
                if (!RetryPeep(result, static_cast<long>((wait + 999) / 1000))) {
                    return result;
                }
                more = listener->OnRangeDone(this, job);
            }
            if (more) {
                progress = AdoptJob(job);
                policy = CRetryPolicy(config.isNull() ? 0 : config->GetRetryCount(),
                                      config.isNull() ? 0 : config->GetRetryInterval());
                forbidden = 0;
                continue;
            }
            SetState(DownloadState::Completed, true);
            progress->FireCompleteEvent(this);
        } else if (code == common::kFileStop) {
            SetState(DownloadState::Stopped, true);
        }
        return result;
    }

    result = common::CResult();
    result.AddError(common::kTooManyRetries,
                    "gave up after " + std::to_string(policy.GetAttempts()) + " attempts" +
                        (lastFailure.empty() ? std::string() : "; the last: " + lastFailure));
    Publish(result);
    if (forbidden == 0) {
        SetState(DownloadState::Failed, true);
        progress->FireErrorEvent(this, common::kTooManyRetries);
    } else {
        endedRefused_ = true;
        SetState(DownloadState::Forbidden, true);
        progress->FireForbiddenEvent(this);
    }
    LogDecidingError(result);
    return result;
}

bool CDownloader::RetryPeep(common::CResult& result, long waitMs) {
    return Honour(state_->TryTake(waitMs), result);
}

bool CDownloader::ContinueAfterWake(common::CResult& result) {
    if (waker_.IsWoken() && !Honour(state_->TryTake(0), result)) {
        return false;
    }
    if (!waker_.IsPastDeadline()) {
        return true;
    }
    result.Assign(common::CResult("Deadline"));
    result.AddError(common::kTimeLimitReached, "The download's time limit has passed");
    Publish(result);
    SetState(DownloadState::Failed, true);
    GetProgress()->FireErrorEvent(this, common::kTimeLimitReached);
    LogDecidingError(result);
    return false;
}

bool CDownloader::Honour(const ChangeStateRequestPtr& request, common::CResult& result) {
    if (request.isNull()) {
        return true;
    }
    switch (request->GetType()) {
        case CChangeStateRequest::Stop:
            result.Assign(common::CResult("RetryPeep"));
            result.AddError(common::kFileStop, "File Stop");
            Publish(result);
            SetState(DownloadState::Stopped, true);
            return false;
        case CChangeStateRequest::Quit:
            result.Assign(common::CResult("RetryPeep"));
            result.AddError(common::kQuit);
            Publish(result);
            SetState(DownloadState::Stopped, true);
            return false;
        case CChangeStateRequest::Abort:
            result.Assign(common::CResult("RetryPeep"));
            result.AddError(common::kFileStop, "File Abort");
            Publish(result);
            SetState(DownloadState::Failed, true);
            return false;
        default:
            return true;  // a Start is dropped
    }
}

common::CResult& CDownloader::Validate(common::CResult& result) {
    result.SetName("Validate");
    try {
        ProgressPtr progress = GetProgress();
        const CInfo& info = progress->GetInfo();
        const SegmentPtr segment = info.GetSegment();
        if (info.GetUrl().empty()) {
            result.AddError(common::kMissingJobData, "Failed to get download Url from INFO");
        } else if (!segment || segment->GetTargetPath().empty()) {
            result.AddError(common::kMissingJobData, "Failed to get Part File Name from FilePart");
        } else if ((segment->GetHasPart() ? segment->GetOffset() : segment->GetStart()) < 0) {
            result.AddError(common::kMissingJobData, "Failed to get Start Offset from FilePart");
        }
    } catch (const Poco::Exception& e) {
        result.AddError(common::kMissingJobData, e.message());
    }
    if (result.GetCode() < 0) {
        LogDecidingError(result);
    }
    return result;
}

std::string CDownloader::DecorateRequestUrl(const std::string& url) {
    if (url.empty()) {
        return url;
    }
    ProgressPtr progress = GetProgress();
    const SegmentPtr segment = progress.isNull() ? SegmentPtr() : progress->GetInfo().GetSegment();
    const int32_t number = segment ? segment->GetIndex() + 1 : 1;
    const int32_t count = segment ? segment->GetSegmentCount() : 1;
    Clock clock;
    {
        common::CLock lock(mutex_);
        clock = clock_;
    }
    const std::string time = Poco::DateTimeFormatter::format(clock(), "%Y%m%d_%H%M%S");
    const std::string id = std::to_string(number) + "_" + std::to_string(count);
    const char* separator = url.find('?') == std::string::npos ? "?" : "&";
    return url + separator + "dl_start_time=" + time + "&thread_id=" + id;
}

}  // namespace downloader
