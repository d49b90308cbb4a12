#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/plan/CFileManager.h"
#include "downloader/task/CRangeBoard.h"
#include "downloader/task/CSourceSet.h"
#include "downloader/task/CWorkerRegistry.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/IDownloadListener.h"
#include "downloader/types/IRangeSource.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

class CSpeedController;

// Used under the run lock (CRunController), on the thread that runs Start.
//
// The steps that start a planned run, each from what it is given: the run's
// sources, how small a rest is still split, its writer, its workers.

// The least rest of an FTP range that another connection takes over.
constexpr int64_t kFtpMinSplitSize = 16 * 1024 * 1024;

// Adds the run's sources to `sources` (empty before): with several that the
// plan found agreeing, each with its own validator, which guards its ranges;
// else the one the plan was made from, or the task's URL when it found none.
void AddRunSources(const std::vector<FileSource>& found, const std::string& url,
                   const RequestHeaders& headers, CSourceSet& sources);

// The least rest of a range that the board splits off for another
// connection (0: none). An FTP transfer cannot be asked in pieces: a split
// cuts the victim's transfer (a new data connection, the bytes on the way
// lost), which only pays for a large rest.
int64_t RunMinSplit(const CConfig& config, const std::string& url);

// The run's writer of the segment file, reporting to `board`; 0, or the
// code of the failure to open it (nothing added then).
int32_t OpenRunWriter(const HeaderPtr& header, const CConfig& config,
                      const std::shared_ptr<IFileSystem>& fileSystem, CRangeBoard& board,
                      std::vector<WriterPtr>& writers);

// Makes `count` workers, each for the live source with the fewest
// connections (every source gets one before any gets a second), registered
// with the speed controller; kUnsupportedProtocol for a URL no worker
// speaks.
int32_t MakeRunWorkers(int32_t count, const CSourceSet& sources, const CConfig& config,
                       CWorkerRegistry& workers, CSpeedController& speed);

// What every worker of the run starts with.
struct WorkerStart {
    Poco::SharedPtr<CConfig> config;
    IDownloadListener* listener = nullptr;
    IRangeSource* ranges = nullptr;
    WriterPtr writer;
    // Microseconds since the epoch; 0: none.
    int64_t deadline = 0;
};

// Starts the registered workers, one record each in FirstTakeOrder (the
// board notes each as owned); the rest are handed out as workers finish.
// Until its thread reports, a started worker counts as connecting.
int32_t StartRunWorkers(const std::vector<SegmentPtr>& records, const WorkerStart& start,
                        const CSourceSet& sources, CWorkerRegistry& workers, CRangeBoard& board);

}  // namespace downloader
