#include "downloader/task/CRunController.h"

#include <Poco/Event.h>
#include <Poco/Logger.h>
#include <boost/make_shared.hpp>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/net/CConnectionShelf.h"
#include "downloader/task/CTaskNotifier.h"
#include "downloader/task/RunStart.h"
#include "downloader/types/CInfo.h"
#include "downloader/types/CProgress.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/writer/CSpeedController.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

CRunController::CRunController(CTaskNotifier& notifier, CFileManager& fileManager,
                               CSpeedController& speed)
    : notifier_(notifier), fileManager_(fileManager), speedController_(speed) {}

CWorkerRegistry::Entries CRunController::Close(const TaskOutcome& outcome) {
    EndRun(outcome);
    return workers_.Take();
}

void CRunController::Open() {
    running_ = true;
    endState_.reset();
}

void CRunController::Reset() {
    // Each run reports its own file's size: the server's file may have
    // changed since the last run.
    totalSize_ = 0;
    done_ = false;
    failedCode_ = 0;
    firstFailure_ = 0;
    firstFailureMessage_.clear();
    reportedState_ = DownloadState::Stopped;
    sources_.Clear();
}

void CRunController::AdoptHeader(const HeaderPtr& header) {
    header_ = header;
}

void CRunController::AdoptOutput(const std::string& outputPath) {
    if (totalSize_ == 0) {
        totalSize_ = header_->GetFileSize();
    }
    outputPath_ = outputPath;
}

void CRunController::SetSourceWarnings(const std::vector<std::string>& warnings) {
    sourceWarnings_ = warnings;
}

int32_t CRunController::StartRun(const std::vector<SegmentPtr>& records, const Setup& setup) {
    const CConfig& config = *setup.config;
    // One worker per connection, at most one per record; the records that
    // lack bytes go first, the rest are handed out as workers finish theirs.
    segmentCount_ = std::max<int32_t>(
        1, std::min<int32_t>(static_cast<int32_t>(records.size()), config.GetConnectionCount()));
    AddRunSources(setup.found, setup.url, setup.headers, sources_);
    const bool splittable = header_->GetFileSize() > 0;
    board_.Reset(splittable ? header_ : HeaderPtr(), records,
                 splittable ? RunMinSplit(config, setup.url) : 0);
    const int32_t opened = OpenRunWriter(header_, config, setup.fileSystem, board_, writers_);
    if (opened < 0) {
        return opened;
    }
    writersRunning_ = true;
    const int32_t made =
        MakeRunWorkers(segmentCount_, sources_, config, workers_, speedController_);
    if (made < 0) {
        return made;
    }
    const WorkerStart start{setup.config, this, this, writers_.front(), setup.deadline};
    return StartRunWorkers(records, start, sources_, workers_, board_);
}

void CRunController::DropRun() {
    common::CLock guard(lock_);
    EndWriters(false);
    writers_.clear();
    board_.Clear();
    if (header_) {
        header_->Close();
        header_.reset();
    }
}

CWorkerRegistry::Entries CRunController::Workers() {
    common::CLock guard(lock_);
    return workers_.All();
}

DownloadState CRunController::State() {
    common::CLock guard(lock_);
    return CurrentState();
}

int64_t CRunController::DownloadedSize() {
    common::CLock guard(lock_);
    if (CurrentState() == DownloadState::Completed) {
        return totalSize_;
    }
    // Bytes on disk: a range that moves to another connection is counted
    // once, by its record.
    return board_.Written();
}

int64_t CRunController::ReceivedSize() {
    common::CLock guard(lock_);
    if (CurrentState() == DownloadState::Completed) {
        return totalSize_;
    }
    if (endState_ || !running_) {
        // Bytes received and never written are not kept.
        return board_.Written();
    }
    return board_.Received();
}

std::string CRunController::OutputPath() {
    common::CLock guard(lock_);
    return outputPath_;
}

int64_t CRunController::FileSize() {
    common::CLock guard(lock_);
    return totalSize_;
}

std::vector<std::string> CRunController::SourceWarnings() {
    common::CLock guard(lock_);
    return sourceWarnings_;
}

void CRunController::EndRun(const TaskOutcome& outcome) {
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
    notifier_.TaskEnd(outcome);
    running_ = false;
}

RunFacts CRunController::Facts() const {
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
void CRunController::EndIfSettled() {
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

DownloadState CRunController::CurrentState(bool recorded) const {
    if (endState_) {
        return *endState_;
    }
    if (failedCode_ != 0) {
        return DownloadState::Failed;
    }
    return OverallState(workers_.CountedStates(recorded));
}

// The segment header stays mapped here: a worker that is being restarted may
// still read its segment. It is closed once the workers have ended (next
// Start, destructor) or when the files are combined.
void CRunController::EndWriters(bool finish) {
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

void CRunController::OnStateChange(CDownloader* worker, DownloadState state) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_.Redistribute();
    if (index < 0) {
        return;  // a worker of an earlier run: that run has ended
    }
    RecordState(index, worker, state);
}

void CRunController::RecordState(int32_t index, CDownloader* worker, DownloadState state) {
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
        notifier_.SegmentState(index, state);
    }
    if (state == DownloadState::Failed || state == DownloadState::Stopped ||
        state == DownloadState::Forbidden) {
        refusals_.AbortIfIdle(workers_);
    }
    EndIfSettled();
}

void CRunController::OnEnded(CDownloader* worker, const WorkerEnd& end) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_.Redistribute();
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

void CRunController::OnAttemptFailed(CDownloader* worker, int32_t code) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    speedController_.Redistribute();
    if (index >= 0) {
        ReportSegmentError(index, code, common::ResultCodeMeaning(code));
    }
}

void CRunController::ReportSegmentError(int32_t index, int32_t code, const char* message) {
    if (running_) {
        // A result of its own: the client may keep it.
        auto result = boost::make_shared<common::CResult>();
        result->AddError(code, message);
        notifier_.SegmentError(index, result);
    }
}

void CRunController::NotifyState(DownloadState state) {
    if (running_) {
        notifier_.TaskState(state);
    }
}

void CRunController::ReportSegmentComplete(int32_t index) {
    if (index < 0 || workers_.At(index).completeReported) {
        return;
    }
    workers_.At(index).completeReported = true;
    if (running_) {
        notifier_.SegmentComplete(index);
    }
}

void CRunController::OnCompleted(int32_t index, CDownloader* worker) {
    Log().debug("Worker " + std::to_string(index) + " has completed; workers started: " +
                std::to_string(workers_.Size()) + " of " + std::to_string(segmentCount_));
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
        speedController_.Redistribute();
        refusals_.AbortIfIdle(workers_);
        return;
    }
    CompleteDownload(index);
}

void CRunController::FailRun(int32_t code, const std::string& message) {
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
void CRunController::CompleteDownload(int32_t index) {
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
    const CFileManager::Produced produced = fileManager_.ProduceOutput(outputPath_, segments);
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
void CRunController::OnGaveUpRefused(int32_t index, const WorkerEnd& end) {
    if (refusals_.UseCredit(workers_)) {
        speedController_.Redistribute();
        return;
    }
    ReportSegmentError(index, end.code, end.message.c_str());
    const DownloadState state = CurrentState();
    if (state != DownloadState::Downloading && state != DownloadState::Connecting) {
        CRefusalPolicy::AbortWaiting(workers_);
    }
}

bool CRunController::HandsOutRanges(const CDownloader* worker) const {
    return workers_.IndexOf(worker) >= 0 && running_ && !stopRequested_ && failedCode_ == 0;
}

int64_t CRunController::TakeOverWaitMicros(CDownloader* worker, const CInfo& job) {
    common::CLock guard(lock_);
    if (!HandsOutRanges(worker)) {
        return 0;
    }
    return board_.TakeOverWait(job.GetWriteToken());
}

bool CRunController::OnRangeDone(CDownloader* worker, CInfo& job) {
    common::CLock guard(lock_);
    if (!HandsOutRanges(worker)) {
        return false;
    }
    CRangeBoard::Grant grant;
    if (!board_.Next(job.GetWriteToken(), grant)) {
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
    job.SetLease(grant.lease);
    return true;
}

// A refused worker's range goes to a connection that is live now, the first
// of them to finish its own range, instead of waiting for retry rounds.
bool CRunController::OnRefused(CDownloader* worker) {
    common::CLock guard(lock_);
    if (!running_) {
        return false;
    }
    return refusals_.HandOver(workers_, board_, worker);
}

// A source that fails hands its ranges over at once: the worker fetches the
// same range from another live source, which no other connection is moved
// back from. The run goes on as long as one source lives.
bool CRunController::OnSourceFailed(CDownloader* worker, CInfo& job, int32_t code) {
    common::CLock guard(lock_);
    const int32_t index = workers_.IndexOf(worker);
    if (index < 0 || !running_ || stopRequested_ || failedCode_ != 0 || sources_.Size() < 2) {
        return false;
    }
    const int32_t failed = job.GetSource();
    if (!sources_.Has(failed)) {
        return false;
    }
    // The live source with the fewest connections now.
    const int32_t next = sources_.Pick(failed, workers_.ConnectionsPerSource(sources_.Size()));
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

}  // namespace downloader
