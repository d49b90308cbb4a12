#include "downloader/task/CDownloadTask.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/task/CTaskNotifier.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/CSpeedController.h"

namespace downloader {

CDownloadTask::CDownloadTask(const std::string& url, const std::string& destinationFolder,
                             int64_t taskId)
    : destinationFolder_(destinationFolder),
      taskId_(taskId),
      notifier_(new CTaskNotifier(taskId)),
      fileManager_(new CFileManager),
      speedController_(new CSpeedController),
      run_(*notifier_, *fileManager_, *speedController_),
      url_(url),
      fileSystem_(CPosixFileSystem::Instance()) {}

CDownloadTask::~CDownloadTask() {
    CWorkerRegistry::Entries workers;
    {
        common::CLock guard(run_.Lock());
        workers = run_.Close(TaskOutcome::Stopped());
        speedController_->Clear();
    }
    CWorkerRegistry::StopAll(workers);
    run_.DropRun();
    // Delivers what is queued (the end of a run the destructor cut short).
    notifier_.reset();
    delete fileManager_;
}

void CDownloadTask::SetConfig(const Poco::SharedPtr<CConfig>& config) {
    common::CLock guard(run_.Lock());
    config_ = config;
}

void CDownloadTask::SetListener(IDownloadTaskListener* listener) {
    notifier_->SetListener(listener);
}

void CDownloadTask::SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
    common::CLock guard(run_.Lock());
    fileSystem_ = std::move(fileSystem);
    fileManager_->SetFileSystem(fileSystem_);
}

void CDownloadTask::SetHeaders(const RequestHeaders& headers) {
    common::CLock guard(run_.Lock());
    headers_ = headers;
}

int32_t CDownloadTask::Start() {
    run_.ClearStop();
    int32_t code = common::kStartWorkersFailed;
    try {
        code = StartRun();
    } catch (...) {
        // The planner's exceptions leave Start; the run still ends in one event.
        EndUnstarted(common::kStartWorkersFailed, "The download could not start");
        throw;
    }
    if (code < 0) {
        EndUnstarted(code, nullptr);
    }
    return code;
}

// Workers already made or started for the run end with it, then its writers
// and header go.
void CDownloadTask::EndUnstarted(int32_t code, const char* account) {
    CWorkerRegistry::Entries started;
    {
        common::CLock guard(run_.Lock());
        const char* meaning = common::ResultCodeMeaning(code);
        const std::string message = account != nullptr      ? std::string(account)
                                    : !planFailure_.empty() ? planFailure_
                                                            : std::string(meaning ? meaning : "");
        started = run_.Close(run_.StopRequested() ? TaskOutcome::Stopped()
                                                  : TaskOutcome::Failed(code, message));
    }
    CWorkerRegistry::StopAll(started);
    run_.DropRun();
}

int32_t CDownloadTask::StartRun() {
    const int64_t deadline = DropPreviousRun();
    common::CLock guard(run_.Lock());
    run_.Reset();
    planFailure_.clear();
    std::vector<SegmentPtr> segments;
    const int32_t planned = PlanRun(deadline, segments);
    if (planned < 0) {
        return planned;
    }
    const CRunController::Setup setup{
        config_, fileSystem_, url_, headers_, fileManager_->GetSources(), deadline};
    return run_.StartRun(segments, setup);
}

int64_t CDownloadTask::DropPreviousRun() {
    fileManager_->ResetWake();
    // Drop the previous run: its workers end before its writers and header go.
    CWorkerRegistry::Entries previous;
    int64_t maxTime = 0;
    {
        common::CLock guard(run_.Lock());
        previous = run_.Close(TaskOutcome::Stopped());
        speedController_->Clear();
        run_.Open();
        maxTime = config_->GetMaxTime();
    }
    CWorkerRegistry::StopAll(previous);
    run_.DropRun();
    // The time limit counts from here, the probe included.
    return maxTime > 0 ? Poco::Timestamp().epochMicroseconds() + maxTime * 1000000 : 0;
}

int32_t CDownloadTask::PlanRun(int64_t deadline, std::vector<SegmentPtr>& segments) {
    std::string outputPath;
    const std::string givenUrl = url_;
    const RequestHeaders givenHeaders = headers_;
    fileManager_->SetDeadline(deadline);
    SplitResult split =
        fileManager_->SplitFile(outputPath, url_, taskId_, destinationFolder_, headers_, config_);
    run_.SetSourceWarnings(fileManager_->GetSourceWarnings());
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
    run_.AdoptHeader(split.header);
    segments = split.header->GetSegments();
    int64_t resumed = 0;
    for (const SegmentPtr& segment : segments) {
        resumed += split.code == common::kResumed && segment ? segment->GetDone() : 0;
    }
    resumedSize_ = resumed;
    if (segments.empty()) {
        Poco::Logger::root().error("Can not split / find part file");
        return common::kPartMissing;
    }
    run_.AdoptOutput(outputPath);
    return common::kSuccess;
}

void CDownloadTask::Stop() {
    // Before the lock: Start holds it while the probe runs.
    run_.RequestStop();
    fileManager_->WakeProbe();
    for (auto& entry : run_.Workers()) {
        entry.worker->Stop();
    }
}

DownloadState CDownloadTask::GetState() {
    return run_.State();
}

int64_t CDownloadTask::GetDownloadedSize() {
    return run_.DownloadedSize();
}

int64_t CDownloadTask::GetReceivedSize() {
    return run_.ReceivedSize();
}

std::string CDownloadTask::GetOutputPath() {
    return run_.OutputPath();
}

int64_t CDownloadTask::GetFileSize() {
    return run_.FileSize();
}

std::vector<std::string> CDownloadTask::GetSourceWarnings() {
    return run_.SourceWarnings();
}

}  // namespace downloader
