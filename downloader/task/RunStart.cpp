/*
 * Steps that set up one run: the source list, the minimum split size, the file writer, and the
 * making and starting of the workers. Each step reports failure as a result code instead of
 * throwing. MakeRunWorkers registers the workers and their sources before StartRunWorkers gives
 * each one a record, a lease and its source.
 */
#include "downloader/task/RunStart.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>

#include "common/ResultCodes.h"
#include "downloader/net/Schemes.h"
#include "downloader/task/RecordChecks.h"
#include "downloader/types/CInfo.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/workers/CreateDownloader.h"
#include "downloader/writer/CSpeedController.h"

namespace downloader {

void AddRunSources(const std::vector<FileSource>& found, const std::string& url,
                   const RequestHeaders& headers, CSourceSet& sources) {
    // Several found sources keep their validators and a single found one drops its validator; with
    // none found the task's own URL and headers are used, so the set is never left empty.
    if (found.size() > 1) {
        for (const auto& source : found) {
            sources.Add({source.url, source.headers, source.validator, true});
        }
    } else if (!found.empty()) {
        sources.Add({found.front().url, found.front().headers, std::string(), true});
    } else {
        sources.Add({url, headers, std::string(), true});
    }
}

int64_t RunMinSplit(const CConfig& config, const std::string& url) {
    int64_t minSplit = config.GetMinSplitSize();
    // For FTP a positive minimum is raised to at least kFtpMinSplitSize; zero or a negative value
    // stays as configured.
    if (minSplit > 0 && ProtocolOf(url) == Protocol::Ftp) {
        minSplit = std::max(minSplit, kFtpMinSplitSize);
    }
    return minSplit;
}

int32_t OpenRunWriter(const HeaderPtr& header, const CConfig& config,
                      const std::shared_ptr<IFileSystem>& fileSystem, CRangeBoard& board,
                      std::vector<WriterPtr>& writers) {
    try {
        WriterPtr writer = new CFileWriter(header->GetPath(), header->GetFileSize(), fileSystem);
        writer->SetListener(&board);
        writer->SetMaxQueuedBytes(config.GetWriteQueueBytes());
        writers.push_back(writer);
    } catch (const Poco::Exception& e) {
        // An exception without a code reports kWriteFailed.
        return e.code() != 0 ? e.code() : common::kWriteFailed;
    }
    return common::kSuccess;
}

int32_t MakeRunWorkers(int32_t count, const CSourceSet& sources, const CConfig& config,
                       CWorkerRegistry& workers, CSpeedController& speed) {
    for (int32_t i = 0; i < count; ++i) {
        // Each pick sees the connections of the workers added so far, so the workers spread over
        // the live sources; -1 excludes no source.
        const int32_t source = sources.Pick(-1, workers.ConnectionsPerSource(sources.Size()));
        DownloaderPtr worker = CreateDownloader(sources.UrlOf(source));
        if (worker.isNull()) {
            Poco::Logger::root().error("Unsupported protocol");
            return common::kUnsupportedProtocol;
        }
        workers.Add({worker, worker->GetState(), false, false, source});
        speed.Register(Poco::SharedPtr<ISpeedControl>(worker));
    }
    speed.SetEnabled(config.GetSpeedLimitEnabled());
    speed.SetSpeedLimit(config.GetSpeedLimit());
    // The limits are applied once every worker is registered, so Redistribute shares them among
    // all of them.
    speed.Redistribute();
    return common::kSuccess;
}

int32_t StartRunWorkers(const std::vector<SegmentPtr>& records, const WorkerStart& start,
                        const CSourceSet& sources, CWorkerRegistry& workers, CRangeBoard& board) {
    // Worker i takes the i-th record of this order, so there must be at least as many records as
    // workers.
    const std::vector<uint64_t> order = FirstTakeOrder(records);
    try {
        for (int32_t i = 0; i < workers.Size(); ++i) {
            const uint64_t token = order[static_cast<size_t>(i)];
            const SegmentPtr& record = records[static_cast<size_t>(token)];
            CInfo info;
            info.SetLease(board.Own(token));
            info.SetConfig(start.config);
            info.SetSegment(record);
            info.SetWriteToken(token);
            info.SetListener(start.listener);
            info.SetRangeSource(start.ranges);
            sources.AimAt(info, workers.At(i).source);
            const int64_t current = record->GetCurrent();
            // A current of -1 means nothing is written yet; start 1000 with current 1500 logs 500
            // done.
            const int64_t done = current == -1 ? 0 : current - record->GetStart();
            Poco::Logger::root().debug("Downloaded file size: " + std::to_string(done) +
                                       " Current offset: " + std::to_string(current));
            DownloaderPtr worker = workers.At(i).worker;
            worker->SetDeadline(start.deadline);
            worker->StartThread(start.writer);
            worker->Start(info);
            // Quick records that complete first must not find the others
            // "stopped" and end the run.
            workers.At(i).state = DownloadState::Connecting;
        }
    } catch (...) {
        // Any exception ends the loop, and the workers started before it are not stopped here.
        return common::kStartWorkersFailed;
    }
    return common::kSuccess;
}

}  // namespace downloader
