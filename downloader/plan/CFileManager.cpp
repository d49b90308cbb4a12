#include "downloader/plan/CFileManager.h"

#include <Poco/Logger.h>

#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"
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
    if (parts_.FindParts(outputPath).empty()) {
        return SplitSegments(target, outputPath, count);
    }
    header_ = CFileSegmentHeader::New(outputPath, taskId);
    header_->SetFileSize(target.size);
    header_->SetSegmentCount(count);
    header_->SetTaskId(taskId);
    header_->SetResumeSupported(target.rangeSupported);
    header_->SetPartMode(true);
    // The target probed above serves the part layout too: one probe a start.
    PartsResult parts = LayoutParts(target, outputPath);
    if (parts.code != 0) {
        return {parts.code, header_};
    }
    header_->AttachParts(parts.parts);
    return {0, header_};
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

PartsResult CFileManager::SplitIntoParts(std::string& outputPath, std::string& url, int64_t taskId,
                                         std::string destDir, RequestHeaders& headers,
                                         Poco::SharedPtr<CConfig> config) {
    Begin(taskId, config);
    Target target;
    int32_t code = ResolveRemote(target, url, headers);
    if (code < 0) {
        return {code, {}};
    }
    code = ResolveOutput(target, destDir, outputPath);
    if (code < 0) {
        return {code, {}};
    }
    return LayoutParts(target, outputPath);
}

PartsResult CFileManager::LayoutParts(const Target& target, const std::string& outputPath) {
    parts_.SetTaskId(taskId_);
    parts_.SetConfig(config_);
    PartsResult result = parts_.Layout(outputPath, target.size, target.rangeSupported);
    if (result.code == 0) {
        partCount_ = static_cast<int32_t>(result.parts.size());
    }
    return result;
}

// ---------------------------------------------------------------------------
// Completion

int32_t CFileManager::CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                                  int32_t renameIfExists) {
    finisher_.SetRun(taskId_, partCount_, config_);
    return finisher_.CombineFile(outputPath, segments, renameIfExists);
}

int32_t CFileManager::MergeParts(std::string& outputPath, const PartList& parts,
                                 int32_t renameIfExists) {
    finisher_.SetRun(taskId_, partCount_, config_);
    return finisher_.MergeParts(outputPath, parts, renameIfExists);
}

}  // namespace downloader
