#include "downloader/plan/CFileManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"
#include "downloader/plan/CPartImport.h"
#include "downloader/probes/CServerFile.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

CFileManager::CFileManager() = default;

CFileManager::~CFileManager() {
    if (header_) {
        header_->Close();
    }
}

// ---------------------------------------------------------------------------
// Planning

void CFileManager::Begin(int64_t taskId, const Poco::SharedPtr<CConfig>& config) {
    taskId_ = taskId;
    config_ = config;
    planFailure_.clear();
    sources_.clear();
    sourceWarnings_.clear();
    prober_.Begin(config);
    config_->GetConnectionCount();  // an empty configuration fails here, before any work
}

int32_t CFileManager::ResolveRemote(Target& target, std::string& url, RequestHeaders& headers) {
    const std::string presetName = config_->GetFileName();
    const int64_t presetSize = config_->GetFileSize();
    int32_t code = 0;
    if (!presetName.empty() && (presetSize > 0 || presetSize == -2)) {
        target.name = presetName;
        target.size = presetSize == -2 ? -1 : presetSize;
        target.rangeSupported = false;
    } else {
        const ProbeResult probe = prober_.ProbeSources(url, headers);
        sources_ = prober_.GetSources();
        sourceWarnings_ = prober_.GetWarnings();
        code = probe.code;
        target.size = probe.size;
        target.rangeSupported = probe.rangeSupported;
        target.name = presetName;
    }
    if (code < 0) {
        planFailure_ = prober_.GetFailure();
        return code;
    }
    const int64_t maxSize = config_->GetMaxFileSize();
    if (maxSize > 0 && target.size > maxSize) {
        planFailure_ = "the server announces " + std::to_string(target.size) +
                       " bytes, more than the largest file allowed (" + std::to_string(maxSize) +
                       " bytes)";
        Log().error(planFailure_);
        return common::kFileTooLarge;
    }
    if (target.name.empty() && prober_.GetProbe()) {
        target.name = prober_.GetProbe()->GetFileName();
    }
    target.name = MakeSafeFileName(target.name, config_->GetUseFileName());
    return code;
}

int32_t CFileManager::ResolveOutput(const Target& target, const std::string& destDir,
                                    std::string& outputPath) {
    if (!NameTaken(destDir)) {
        Log().error("Destination directory does not exist");
        return common::kDestinationMissing;
    }
    outputPath = destDir + target.name;
    return 0;
}

SplitResult CFileManager::SplitFile(std::string& outputPath, std::string& url, int64_t taskId,
                                    std::string destDir, RequestHeaders& headers,
                                    Poco::SharedPtr<CConfig> config) {
    Begin(taskId, config);
    prober_.ForgetProbe();  // a preset name and size ask no server
    Target target;
    int32_t code = ResolveRemote(target, url, headers);
    if (code < 0) {
        Log().error("Unable to retrieve correct fileSize");
        return {code, CFileSegmentHeader::New(std::string(), taskId)};
    }
    code = ResolveOutput(target, destDir, outputPath);
    if (code < 0) {
        return {code, CFileSegmentHeader::New(std::string(), taskId)};
    }
    int32_t count = config_->GetConnectionCount();
    if (!target.rangeSupported || target.size == -1) {
        count = 1;
    }
    parts_.SetTaskId(taskId_);
    parts_.SetConfig(config_);
    if (parts_.FindPartFiles(outputPath).empty()) {
        return SplitSegments(target, outputPath, count);
    }
    // The target probed above serves the import too: one probe a start.
    return ImportParts(target, outputPath, count);
}

SplitResult CFileManager::SplitSegments(const Target& target, const std::string& outputPath,
                                        int32_t count) {
    CSegmentLayout layout;
    const SourceFacts remote{target.size, target.rangeSupported, prober_.GetValidator()};
    const SplitResult result =
        layout.Layout(SegmentFileName(outputPath, taskId_), taskId_, count, remote);
    header_ = layout.GetHeader();
    planFailure_ = layout.GetFailure();
    if (!layout.GetWarning().empty()) {
        sourceWarnings_.push_back(layout.GetWarning());
    }
    return result;
}

SplitResult CFileManager::ImportParts(const Target& target, const std::string& outputPath,
                                      int32_t count) {
    const std::string segmentPath = SegmentFileName(outputPath, taskId_);
    std::optional<SplitResult> madeAnew;
    if (NameTaken(SegmentHeaderName(segmentPath))) {
        // A ledger that still describes the file was published by an import
        // whose removal of the part files was cut short: it holds their bytes.
        const SplitResult resumed = SplitSegments(target, outputPath, count);
        if (resumed.code != 0) {
            if (resumed.code == common::kResumed) {
                RemoveParts(outputPath, {});
            }
            return resumed;
        }
        madeAnew = resumed;
    }
    const PartList parts = parts_.FindParts(outputPath);
    const bool describes = target.rangeSupported && target.size >= 0 &&
                           std::all_of(parts.begin(), parts.end(), [&](const PartPtr& part) {
                               return part->GetTotalSize() == target.size;
                           });
    if (!describes) {
        // Another size, or a server that takes no ranges: the parts serve
        // no resume, and a new split follows.
        Log().error("Part files do not describe the remote file, splitting anew: " + outputPath);
        RemoveParts(outputPath, parts);
        return madeAnew ? *madeAnew : SplitSegments(target, outputPath, count);
    }
    if (madeAnew) {
        header_->Close();  // the import replaces it
    }
    CPartImport import;
    import.SetFileSystem(fileSystem_);
    const SourceFacts remote{target.size, target.rangeSupported, prober_.GetValidator()};
    const SplitResult result = import.Import(parts, segmentPath, taskId_, remote);
    header_ = result.header;
    planFailure_ = import.GetFailure();
    if (result.code == common::kResumed) {
        RemoveParts(outputPath, parts);
    }
    return result;
}

void CFileManager::RemoveParts(const std::string& outputPath, const PartList& parts) {
    // Those of the reconciled set, then any found part of the task that fit
    // no planned offset. One that stays is found by the next start, which
    // then resumes the ledger and removes it again.
    PartList all = parts;
    all.splice(all.end(), parts_.FindPartFiles(outputPath));
    for (const PartPtr& part : all) {
        if (::unlink(part->GetPath().c_str()) != 0 && errno != ENOENT) {
            Log().error("Cannot remove the part file " + part->GetPath() + ": " +
                        std::strerror(errno));
        }
    }
}

// ---------------------------------------------------------------------------
// Completion

CFileManager::Produced CFileManager::ProduceOutput(std::string& outputPath,
                                                   const std::vector<SegmentPtr>& records) {
    Produced produced;
    produced.code = common::kWriteFailed;
    try {
        const int32_t renameIfExists =
            config_.isNull() || config_->GetFileName().empty() ? 1 : config_->GetRenameIfExists();
        produced.code = CombineFile(outputPath, records, renameIfExists);
    } catch (const Poco::Exception& e) {
        // A rename or delete the file system refuses: the run must still end.
        Log().error("Combine File Error! " + e.displayText());
    }
    Log().debug("CombineFile returns: " + std::to_string(produced.code));
    if (produced.code != common::kSuccess) {
        const std::string& failure = GetCombineFailure();
        produced.failure = failure.empty() ? "The output file could not be produced" : failure;
        return produced;
    }
    try {
        produced.size = static_cast<int64_t>(Poco::File(outputPath).getSize());
    } catch (const Poco::Exception& e) {
        Log().error("Cannot read the size of " + outputPath + ": " + e.displayText());
    }
    return produced;
}

int32_t CFileManager::CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                                  int32_t renameIfExists) {
    finisher_.SetRun(config_);
    return finisher_.CombineFile(outputPath, segments, renameIfExists);
}

}  // namespace downloader
