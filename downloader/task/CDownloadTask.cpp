#include "downloader/task/CDownloadTask.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <boost/make_shared.hpp>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/net/CConnectionShelf.h"
#include "downloader/net/Schemes.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/task/CTaskNotifier.h"
#include "downloader/task/RecordChecks.h"
#include "downloader/task/RunStart.h"
#include "downloader/task/RunVerdict.h"
#include "downloader/types/CInfo.h"
#include "downloader/types/CProgress.h"
#include "downloader/types/DownloadState.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/workers/CreateDownloader.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/CSpeedController.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

CDownloadTask::CDownloadTask(const std::string& url, const std::string& destinationFolder,
                             int64_t taskId)
    : destinationFolder_(destinationFolder),
      taskId_(taskId),
      notifier_(new CTaskNotifier(taskId)),
      fileManager_(new CFileManager),
      speedController_(new CSpeedController),
      url_(url),
      fileSystem_(CPosixFileSystem::Instance()) {}

CDownloadTask::~CDownloadTask() {
    CWorkerRegistry::Entries workers;
    {
        common::CLock guard(lock_);
        EndRun(TaskOutcome::Stopped());
        workers = workers_.Take();
        speedController_->Clear();
    }
    CWorkerRegistry::StopAll(workers);
    DropRun();
    // Delivers what is queued (the end of a run the destructor cut short).
    notifier_.reset();
    delete fileManager_;
}

void CDownloadTask::SetConfig(const Poco::SharedPtr<CConfig>& config) {
    common::CLock guard(lock_);
    config_ = config;
}

void CDownloadTask::SetListener(IDownloadTaskListener* listener) {
    notifier_->SetListener(listener);
}

void CDownloadTask::SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
    common::CLock guard(lock_);
    fileSystem_ = std::move(fileSystem);
    fileManager_->SetFileSystem(fileSystem_);
}

void CDownloadTask::EndRun(const TaskOutcome& outcome) {
    if (!running_) {
        return;
    }
    for (int32_t i = 0; i < workers_.Size(); ++i) {
        const bool completed = outcome.end == TaskEnd::Completed ||
                               workers_.At(i).worker->GetState() == DownloadState::Completed;
        if (completed) {
            ReportSegmentComplete(i);
        }
    }
    // Connections the probe opened ahead that no worker took end with the run.
    CConnectionShelf::Instance().Clear();
    endState_ = outcome.end == TaskEnd::Completed ? DownloadState::Completed
                : outcome.end == TaskEnd::Failed  ? DownloadState::Failed
                                                  : DownloadState::Stopped;
    notifier_->TaskEnd(outcome);
    running_ = false;
}

RunFacts CDownloadTask::Facts() const {
    RunFacts facts;
    facts.states = workers_.CountedStates(true);
    facts.handedOver = workers_.AnyHandedOver();
    facts.failedCode = failedCode_;
    facts.stopRequested = stopRequested_;
    facts.firstFailure = firstFailure_;
    facts.firstFailureMessage = firstFailureMessage_;
    const CRangeBoard::WriteFailure failure = board_.WriteFailed();
    facts.writerError = failure.code;
    facts.writerFailure = failure.message;
    return facts;
}

// Once no worker can change the run's state any more it ends, unless it
// completed (the last worker to end Completed produces the output file).
void CDownloadTask::EndIfSettled() {
    if (!running_) {
        return;
    }
    const RunVerdict verdict = DecideRun(Facts());
    if (verdict.step == RunVerdict::Step::GiveUpHandedOver) {
        // They end refused, and the run is decided again after them.
        CRefusalPolicy::GiveUpHandedOver(workers_);
    } else if (verdict.step == RunVerdict::Step::End) {
        EndRun(verdict.outcome);
    }
}

void CDownloadTask::SetHeaders(const RequestHeaders& headers) {
    common::CLock guard(lock_);
    headers_ = headers;
}

void CDownloadTask::DropRun() {
    common::CLock guard(lock_);
    EndWriters(false);
    writers_.clear();
    board_.Clear();
    if (header_) {
        header_->Close();
        header_.reset();
    }
}

int32_t CDownloadTask::Start() {
    stopRequested_ = false;
    int32_t code = common::kStartWorkersFailed;
    try {
        code = StartRun();
    } catch (...) {
        // The planner's exceptions leave Start; the run still ends in one event.
        CWorkerRegistry::Entries started;
        {
            common::CLock guard(lock_);
            EndRun(stopRequested_ ? TaskOutcome::Stopped()
                                  : TaskOutcome::Failed(common::kStartWorkersFailed,
                                                        "The download could not start"));
            started = workers_.Take();
        }
        CWorkerRegistry::StopAll(started);
        DropRun();
        throw;
    }
    if (code < 0) {
        // Workers already made or started for this run end with it.
        CWorkerRegistry::Entries started;
        {
            common::CLock guard(lock_);
            const char* meaning = common::ResultCodeMeaning(code);
            const std::string message =
                !planFailure_.empty() ? planFailure_ : std::string(meaning ? meaning : "");
            EndRun(stopRequested_ ? TaskOutcome::Stopped() : TaskOutcome::Failed(code, message));
            started = workers_.Take();
        }
        CWorkerRegistry::StopAll(started);
        DropRun();
    }
    return code;
}

int32_t CDownloadTask::StartRun() {
    const int64_t deadline = DropPreviousRun();
    common::CLock guard(lock_);
    ClearRunState();
    std::vector<SegmentPtr> segments;
    const int32_t planned = PlanRun(deadline, segments);
    if (planned < 0) {
        return planned;
    }
    // One worker per connection, at most one per record; the records that
    // lack bytes go first, the rest are handed out as workers finish theirs.
    segmentCount_ = std::max<int32_t>(
        1, std::min<int32_t>(static_cast<int32_t>(segments.size()), config_->GetConnectionCount()));
    AddRunSources(fileManager_->GetSources(), url_, headers_, sources_);
    const bool splittable = header_->GetFileSize() > 0;
    board_.Reset(splittable ? header_ : HeaderPtr(), segments,
                 splittable ? RunMinSplit(*config_, url_) : 0);
    const int32_t opened = OpenRunWriter(header_, *config_, fileSystem_, board_, writers_);
    if (opened < 0) {
        return opened;
    }
    writersRunning_ = true;
    const int32_t made =
        MakeRunWorkers(segmentCount_, sources_, *config_, workers_, *speedController_);
    if (made < 0) {
        return made;
    }
    const WorkerStart start{config_, this, this, writers_.front(), deadline};
    return StartRunWorkers(segments, start, sources_, workers_, board_);
}

int64_t CDownloadTask::DropPreviousRun() {
    fileManager_->ResetWake();
    // Drop the previous run: its workers end before its writers and header go.
    CWorkerRegistry::Entries previous;
    int64_t maxTime = 0;
    {
        common::CLock guard(lock_);
        EndRun(TaskOutcome::Stopped());
        previous = workers_.Take();
        speedController_->Clear();
        running_ = true;
        endState_.reset();
        maxTime = config_->GetMaxTime();
    }
    CWorkerRegistry::StopAll(previous);
    DropRun();
    // The time limit counts from here, the probe included.
    return maxTime > 0 ? Poco::Timestamp().epochMicroseconds() + maxTime * 1000000 : 0;
}

void CDownloadTask::ClearRunState() {
    done_ = false;
    failedCode_ = 0;
    firstFailure_ = 0;
    firstFailureMessage_.clear();
    planFailure_.clear();
    reportedState_ = DownloadState::Stopped;
}

int32_t CDownloadTask::PlanRun(int64_t deadline, std::vector<SegmentPtr>& segments) {
    std::string outputPath;
    const std::string givenUrl = url_;
    const RequestHeaders givenHeaders = headers_;
    sources_.Clear();
    fileManager_->SetDeadline(deadline);
    SplitResult split =
        fileManager_->SplitFile(outputPath, url_, taskId_, destinationFolder_, headers_, config_);
    sourceWarnings_ = fileManager_->GetSourceWarnings();
    if (split.code < 0) {
        planFailure_ = fileManager_->GetPlanFailure();
        return split.code;
    }
    const std::vector<FileSource>& found = fileManager_->GetSources();
    if (!found.empty() && found.front().given != 0) {
        // The plan was made from a mirror: the task's own URL is still asked
        // first by a later start.
        url_ = givenUrl;
        headers_ = givenHeaders;
    }
    header_ = split.header;
    segments = header_->GetSegments();
    int64_t resumed = 0;
    for (const SegmentPtr& segment : segments) {
        resumed += split.code == common::kResumed && segment ? segment->GetDone() : 0;
    }
    resumedSize_ = resumed;
    if (segments.empty()) {
        Log().error("Can not split / find part file");
        return common::kPartMissing;
    }
    if (totalSize_ == 0) {
        totalSize_ = header_->GetFileSize();
    }
    outputPath_ = outputPath;
    return common::kSuccess;
}

void CDownloadTask::Stop() {
    // Before the lock: Start holds it while the probe runs.
    stopRequested_ = true;
    fileManager_->WakeProbe();
    CWorkerRegistry::Entries workers;
    {
        common::CLock guard(lock_);
        workers = workers_.All();
    }
    for (auto& entry : workers) {
        entry.worker->Stop();
    }
}

DownloadState CDownloadTask::CurrentState(bool recorded) const {
    if (endState_) {
        return *endState_;
    }
    if (failedCode_ != 0) {
        return DownloadState::Failed;
    }
    return OverallState(workers_.CountedStates(recorded));
}

DownloadState CDownloadTask::GetState() {
    common::CLock guard(lock_);
    return CurrentState();
}

int64_t CDownloadTask::GetDownloadedSize() {
    common::CLock guard(lock_);
    if (CurrentState() == DownloadState::Completed) {
        return totalSize_;
    }
    // Bytes on disk: a range that moves to another connection is counted
    // once, by its record.
    return board_.Written();
}

int64_t CDownloadTask::GetReceivedSize() {
    common::CLock guard(lock_);
    if (CurrentState() == DownloadState::Completed) {
        return totalSize_;
    }
    if (endState_ || !running_) {
        // Bytes received and never written are not kept.
        return board_.Written();
    }
    return board_.Received(workers_.Reached());
}

std::string CDownloadTask::GetOutputPath() {
    common::CLock guard(lock_);
    return outputPath_;
}

int64_t CDownloadTask::GetFileSize() {
    common::CLock guard(lock_);
    return totalSize_;
}

// The segment header stays mapped here: a worker that is being restarted may
// still read its segment. It is closed once the workers have ended (next
// Start, destructor) or when the files are combined.
void CDownloadTask::EndWriters(bool finish) {
    if (!writersRunning_) {
        return;
    }
    writersRunning_ = false;
    for (auto& writer : writers_) {
        Poco::Event done;
        if (finish) {
            writer->Finish(&done);
        } else {
            writer->Stop(&done);
        }
        done.wait();
    }
}

void CDownloadTask::OnStateChange(CDownloader* worker, DownloadState state) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_->Redistribute();
    if (index < 0) {
        return;  // a worker of an earlier run: that run has ended
    }
    RecordState(index, worker, state);
}

void CDownloadTask::RecordState(int32_t index, CDownloader* worker, DownloadState state) {
    workers_.At(index).state = state;
    if (state == DownloadState::Completed) {
        refusals_.Revive(workers_, board_);
    }
    const std::vector<DownloadState> recorded = workers_.CountedStates(true);
    const DownloadState overall = failedCode_ != 0 ? DownloadState::Failed : OverallState(recorded);
    if (overall != reportedState_) {
        reportedState_ = overall;
        if (overall == DownloadState::Stopped || overall == DownloadState::Failed) {
            EndWriters(false);
        } else if (overall == DownloadState::Completed) {
            Log().debug("Receive State change event to complete");
            NotifyState(DownloadState::Completed);
            EndWriters(true);
        }
        const bool refusedConnecting = overall == DownloadState::Connecting && worker != nullptr &&
                                       worker->GetLastError() == common::HttpStatusCode(403);
        if (overall != DownloadState::Completed && !refusedConnecting) {
            NotifyState(overall);
        }
    }
    if (running_) {
        notifier_->SegmentState(index, state);
    }
    if (state == DownloadState::Failed || state == DownloadState::Stopped ||
        state == DownloadState::Forbidden) {
        refusals_.AbortIfIdle(workers_);
    }
    EndIfSettled();
}

void CDownloadTask::OnEnded(CDownloader* worker, const WorkerEnd& end) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_->Redistribute();
    if (index < 0) {
        return;  // a worker of an earlier run
    }
    // Given up while it waited refused: not a failure of its own.
    const bool waited = workers_.At(index).state == DownloadState::Forbidden;
    if (end.state == DownloadState::Failed && firstFailure_ == 0) {
        firstFailure_ = end.code < 0 ? end.code : common::kTooManyRetries;
        firstFailureMessage_ = end.message;
    }
    RecordState(index, worker, end.state);
    if (end.state == DownloadState::Completed) {
        OnCompleted(index, worker);
    } else if (end.state == DownloadState::Failed && end.code < 0 && !waited) {
        ReportSegmentError(index, end.code, end.message.c_str());
    } else if (end.state == DownloadState::Forbidden && end.code == common::kTooManyRetries) {
        OnGaveUpRefused(index, end);
    }
}

void CDownloadTask::OnAttemptFailed(CDownloader* worker, int32_t code) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_->Redistribute();
    if (index >= 0) {
        ReportSegmentError(index, code, common::ResultCodeMeaning(code));
    }
}

void CDownloadTask::ReportSegmentError(int32_t index, int32_t code, const char* message) {
    if (running_) {
        // A result of its own: the client may keep it.
        auto result = boost::make_shared<common::CResult>();
        result->AddError(code, message);
        notifier_->SegmentError(index, result);
    }
}

void CDownloadTask::NotifyState(DownloadState state) {
    if (running_) {
        notifier_->TaskState(state);
    }
}

void CDownloadTask::ReportSegmentComplete(int32_t index) {
    if (index < 0 || workers_.At(index).completeReported) {
        return;
    }
    workers_.At(index).completeReported = true;
    if (running_) {
        notifier_->SegmentComplete(index);
    }
}

void CDownloadTask::OnCompleted(int32_t index, CDownloader* worker) {
    Log().debug("Receive OnComplete event expect download number:" + std::to_string(segmentCount_) +
                " size: " + std::to_string(workers_.Size()));
    if (workers_.Size() != segmentCount_) {
        return;
    }
    // The states the workers reported, not their live ones: a worker's own
    // state reads Completed once it has handed its last bytes over, while its
    // thread may still read its record and ask for a next range; the run is
    // complete only once each has said so (and the records go with it).
    const bool produce =
        !endState_ && !done_ && DecideRun(Facts()).step == RunVerdict::Step::Produce;
    if (!produce) {
        ReportSegmentComplete(index);
        refusals_.OnWorkerFinished(workers_, worker);
        speedController_->Redistribute();
        refusals_.AbortIfIdle(workers_);
        return;
    }
    CompleteDownload(index);
}

void CDownloadTask::FailRun(int32_t code, const std::string& message) {
    failedCode_ = code;
    if (reportedState_ != DownloadState::Failed) {
        reportedState_ = DownloadState::Failed;
        NotifyState(DownloadState::Failed);
    }
    EndRun(TaskOutcome::Failed(code, message));
}

// Every byte must be on disk before the output is produced: the writers have
// finished, none of them failed, and every record is written to its end (the
// board, the writers' listener, knows both).
void CDownloadTask::CompleteDownload(int32_t index) {
    EndWriters(true);
    const int32_t written = board_.CheckComplete();
    if (written != common::kSuccess) {
        Log().error("Download incomplete, the output file is not produced: code " +
                    std::to_string(written) + " " + outputPath_);
        const CRangeBoard::WriteFailure failure = board_.WriteFailed();
        const bool told = failure.code != 0 && !failure.message.empty();
        FailRun(written < 0 ? written : common::kWriterFailed,
                told ? failure.message : "Download not complete");
        return;
    }

    const std::vector<SegmentPtr> segments = board_.Records();
    if (header_) {
        // The records live in the mapping: nothing reads them once it goes
        // (a late worker event, the downloaded size of a failed combine).
        board_.Clear();
        header_->Close();
    }
    const CFileManager::Produced produced = fileManager_->ProduceOutput(outputPath_, segments);
    if (produced.code != common::kSuccess) {
        FailRun(produced.code, produced.failure);
        return;
    }
    if (totalSize_ <= 0 && produced.size >= 0) {
        totalSize_ = produced.size;
    }
    ReportSegmentComplete(index);
    EndRun(TaskOutcome::Completed());
    done_ = true;
}

// A server that limits the connections per client refuses some workers; they
// wait in Forbidden, and each worker that finishes after having connected
// hands its connection to one of them. Only when nothing is active any more
// are the waiting ones given up. A worker whose range another connection
// took (handed over) ends Forbidden too, with the refusal's status: it just
// waits.
void CDownloadTask::OnGaveUpRefused(int32_t index, const WorkerEnd& end) {
    if (refusals_.UseCredit(workers_)) {
        speedController_->Redistribute();
        return;
    }
    ReportSegmentError(index, end.code, end.message.c_str());
    const DownloadState state = CurrentState();
    if (state != DownloadState::Downloading && state != DownloadState::Connecting) {
        CRefusalPolicy::AbortWaiting(workers_);
    }
}

bool CDownloadTask::HandsOutRanges(const CDownloader* worker) const {
    return workers_.IndexOf(worker) >= 0 && running_ && !stopRequested_ && failedCode_ == 0;
}

int64_t CDownloadTask::TakeOverWaitMicros(CDownloader* worker, const CInfo& job) {
    common::CLock guard(lock_);
    if (!HandsOutRanges(worker)) {
        return 0;
    }
    return board_.TakeOverWait(job.GetWriteToken(), workers_.Reached());
}

bool CDownloadTask::OnRangeDone(CDownloader* worker, CInfo& job) {
    common::CLock guard(lock_);
    if (!HandsOutRanges(worker)) {
        return false;
    }
    CRangeBoard::Grant grant;
    if (!board_.Next(job.GetWriteToken(), workers_.Reached(), grant)) {
        return false;
    }
    if (grant.cut) {
        // That answer stalls: its connection ends now instead of when (if
        // ever) the rest of it comes.
        if (CDownloader* stalled = workers_.FetcherOf(grant.cutToken)) {
            stalled->CutAnswer(grant.cutToken);
        }
    }
    job.SetSegment(grant.segment);
    job.SetWriteToken(grant.token);
    return true;
}

int64_t CDownloadTask::OnRequestPiece(CDownloader* /*worker*/, uint64_t token, int64_t from,
                                      int64_t wanted) {
    return board_.Claim(token, from, wanted);
}

void CDownloadTask::OnAttemptFrom(CDownloader* worker, uint64_t token, int64_t from) {
    common::CLock guard(lock_);
    if (workers_.IndexOf(worker) >= 0) {
        board_.Rewind(token, from);  // a worker of an earlier run touches nothing
    }
}

// A refused worker's range goes to a connection that is live now, the first
// of them to finish its own range, instead of waiting for retry rounds.
bool CDownloadTask::OnRefused(CDownloader* worker) {
    common::CLock guard(lock_);
    if (!running_) {
        return false;
    }
    return refusals_.HandOver(workers_, board_, worker);
}

int32_t CDownloadTask::PickSource(int32_t failed) const {
    return sources_.Pick(failed, workers_.ConnectionsPerSource(sources_.Size()));
}

// A source that fails hands its ranges over at once: the worker fetches the
// same range from another live source, which no other connection is moved
// back from. The run goes on as long as one source lives.
bool CDownloadTask::OnSourceFailed(CDownloader* worker, CInfo& job, int32_t code) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    if (index < 0 || !running_ || stopRequested_ || failedCode_ != 0 || sources_.Size() < 2) {
        return false;
    }
    const int32_t failed = job.GetSource();
    if (!sources_.Has(failed)) {
        return false;
    }
    const int32_t next = PickSource(failed);
    if (next < 0) {
        return false;  // the last live source keeps its retries
    }
    const std::string warning = sources_.Drop(failed, code);
    if (!warning.empty()) {
        Log().warning(warning);
        sourceWarnings_.push_back(warning);
    }
    sources_.AimAt(job, next);
    workers_.At(index).source = next;
    return true;
}

std::vector<std::string> CDownloadTask::GetSourceWarnings() {
    common::CLock guard(lock_);
    return sourceWarnings_;
}

}  // namespace downloader
