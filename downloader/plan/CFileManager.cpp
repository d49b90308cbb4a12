#include "downloader/plan/CFileManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/files/CFileChecksum.h"
#include "downloader/files/CMergeFileManager.h"
#include "downloader/files/CMergeRequest.h"
#include "downloader/files/FileNames.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/plan/SourceAgreement.h"
#include "downloader/probes/CServerFile.h"
#include "downloader/probes/CServerFileFactory.h"
#include "downloader/types/CRetryPolicy.h"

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

ProbeResult CFileManager::ProbeRemoteFile(std::string& url, RequestHeaders& headers, bool retried) {
    // The workers' retry policy: a probe that meets a passing fault (a
    // refused or broken connection, a 5xx, 408 or 429, an unreadable answer)
    // is asked again instead of ending the download.
    CRetryPolicy policy(retried ? config_->GetRetryCount() : 0, config_->GetRetryInterval());
    for (;;) {
        ProbeResult result = ProbeOnce(url, headers);
        if (result.code < 0 && PastDeadline()) {
            // The run's time limit ended the probe: no further attempt.
            result.code = common::kTimeLimitReached;
            return result;
        }
        if (!CRetryPolicy::IsRetried(result.code, config_->GetRetryUnresolvedNames()) ||
            !policy.Fail()) {
            return result;
        }
        long wait = policy.NextWait(probe_ ? probe_->GetRetryAfterMs() : -1);
        if (deadline_ > 0) {
            // The wait ends at the deadline, and the next attempt fails at once.
            const int64_t left = (deadline_ - Poco::Timestamp().epochMicroseconds()) / 1000 + 1;
            wait = static_cast<long>(std::max<int64_t>(0, std::min<int64_t>(wait, left)));
        }
        Log().error("Probe failed with " + std::to_string(result.code) + ", attempt " +
                    std::to_string(policy.GetFailures()) + " of " +
                    std::to_string(policy.GetAttempts()) + "; asking again in " +
                    std::to_string(wait) + " ms");
        if (wakeEvent_.tryWait(wait)) {
            return result;  // a stop: no further attempt
        }
    }
}

ProbeResult CFileManager::ProbeOnce(std::string& url, RequestHeaders& headers) {
    for (;;) {
        probe_ = CServerFileFactory::Instance()->Create(url, headers, config_);
        if (!probe_) {
            return NoProbeFor(url);
        }
        probe_->SetDeadline(deadline_);
        probe_->PrepareConnections(ConnectionsAhead());
        {
            common::CLock lock(probeMutex_);
            activeProbe_ = probe_;
            if (wakeEvent_.tryWait(0)) {
                probe_->Wake();
            }
        }
        ProbeResult result{probe_->Open(), -2, false};
        {
            common::CLock lock(probeMutex_);
            activeProbe_ = nullptr;
        }
        if (result.code == common::kSchemeNotFound) {
            // Redirected to another scheme: asked again there, with only the
            // headers that may go there.
            url = probe_->GetUrl();
            headers = probe_->GetHeaders();
            continue;
        }
        if (result.code == 0) {
            result.size = probe_->GetFileSize();
            result.rangeSupported = probe_->IsRangeSupported();
            url = probe_->GetUrl();
        } else if (result.code == common::kSizeUnknown) {
            result.size = -1;
            url = probe_->GetUrl();
        }
        headers = probe_->GetHeaders();
        return result;
    }
}

int CFileManager::ConnectionsAhead() const {
    // One for each worker of a source: a worker that had to connect after
    // the probe would start a round trip behind the others, and its range's
    // end would be split among them at the end, a round trip per piece.
    // Beside the probe's own connection that is one more than the run uses,
    // until the probe's answer has come and its connection is closed.
    const int sources = 1 + static_cast<int>(config_->GetMirrors().size());
    return (config_->GetConnectionCount() + sources - 1) / sources;
}

ProbeResult CFileManager::NoProbeFor(const std::string& url) {
    const std::string problem = UrlSyntaxProblem(url);
    if (!problem.empty()) {
        planFailure_ = "malformed URL " + PrintableUrl(url) + ": " + problem;
        Log().error(planFailure_);
        return {common::kMalformedUrl, 0, false};
    }
    planFailure_ = "no probe or worker exists for the scheme of " + PrintableUrl(url);
    return {common::kUnsupportedProtocol, 0, false};
}

bool CFileManager::PastDeadline() const {
    return deadline_ > 0 && Poco::Timestamp().epochMicroseconds() >= deadline_;
}

void CFileManager::WakeProbe() {
    common::CLock lock(probeMutex_);
    wakeEvent_.set();
    if (activeProbe_) {
        activeProbe_->Wake();
    }
}

void CFileManager::ResetWake() {
    common::CLock lock(probeMutex_);
    wakeEvent_.reset();
}

void CFileManager::Begin(int64_t taskId, const Poco::SharedPtr<CConfig>& config) {
    taskId_ = taskId;
    config_ = config;
    planFailure_.clear();
    sources_.clear();
    sourceWarnings_.clear();
    config_->GetConnectionCount();  // an empty configuration fails here, before any work
}

void CFileManager::WarnSource(const std::string& url, const std::string& why) {
    const std::string warning = "source " + PrintableUrl(url) + " dropped: " + why;
    Log().warning(warning);
    sourceWarnings_.push_back(warning);
}

ProbeResult CFileManager::ProbeSources(std::string& url, RequestHeaders& headers) {
    const RequestHeaders given = headers;
    const std::vector<std::string> mirrors = config_->GetMirrors();
    // The task's URL first; when it fails, the first mirror that answers is
    // the reference the others are compared with.
    ProbeResult reference = ProbeRemoteFile(url, headers);
    size_t next = 0;
    size_t referenceGiven = 0;
    // The source whose failure the next warning names; the task's URL itself
    // stays what it was, so that a later start asks it first again.
    std::string failed = url;
    while (reference.code < 0 && !mirrors.empty() && !wakeEvent_.tryWait(0)) {
        WarnSource(failed, probe_ ? probe_->GetErrorMessage() : "it did not answer");
        if (next == mirrors.size()) {
            break;  // none answered: the plan fails with the last one's account
        }
        std::string mirrorUrl = mirrors[next];
        failed = mirrors[next++];
        RequestHeaders mirrorHeaders = given;
        const ProbeResult probe = ProbeRemoteFile(mirrorUrl, mirrorHeaders, false);
        if (probe.code >= 0) {
            reference = probe;
            referenceGiven = next;
            url = mirrorUrl;
            headers = mirrorHeaders;
        }
    }
    if (reference.code < 0) {
        return reference;
    }
    const Poco::SharedPtr<CServerFile> referenceProbe = probe_;
    const SourceFacts facts{reference.size, reference.rangeSupported, RemoteValidator()};
    sources_.push_back(FileSource{url, headers, facts.validator, referenceGiven});
    for (; next < mirrors.size(); ++next) {
        std::string mirrorUrl = mirrors[next];
        RequestHeaders mirrorHeaders = given;
        const ProbeResult probe = ProbeRemoteFile(mirrorUrl, mirrorHeaders, false);
        if (wakeEvent_.tryWait(0)) {
            probe_ = referenceProbe;
            return {common::kPlanStopped, reference.size, reference.rangeSupported};
        }
        if (probe.code < 0) {
            WarnSource(mirrors[next], probe_ ? probe_->GetErrorMessage() : "it did not answer");
            continue;
        }
        const SourceFacts mirror{probe.size, probe.rangeSupported, RemoteValidator()};
        const std::string why = SourceDisagreement(facts, mirror);
        if (!why.empty()) {
            WarnSource(mirrors[next], why);
            continue;
        }
        sources_.push_back(FileSource{mirrorUrl, mirrorHeaders, mirror.validator, next + 1});
    }
    // The name, the validator and the failure text come from the reference.
    probe_ = referenceProbe;
    return reference;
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
        const ProbeResult probe = ProbeSources(url, headers);
        code = probe.code;
        target.size = probe.size;
        target.rangeSupported = probe.rangeSupported;
        target.name = presetName;
    }
    if (code < 0) {
        if (probe_) {
            planFailure_ = probe_->GetErrorMessage();
        }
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
    if (target.name.empty() && probe_) {
        target.name = probe_->GetFileName();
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
    probe_ = nullptr;  // a preset name and size ask no server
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
    const std::string segmentPath = SegmentFileName(outputPath, taskId_);
    header_ = CFileSegmentHeader::New(segmentPath, taskId_);
    if (header_->Exists() && !NameTaken(segmentPath)) {
        DeleteSegmentFiles(header_);
    }
    if (header_->Exists()) {
        const int32_t code = header_->Open(target.rangeSupported, taskId_, count, target.size);
        if (code == common::kHeaderDamaged) {
            // A damaged header must not block every later start.
            Log().error("Damaged segment header file, splitting anew: " + header_->GetHeaderPath());
            sourceWarnings_.push_back("the record of an earlier download (" +
                                      header_->GetHeaderPath() + ") is damaged: starting anew");
            DeleteSegmentFiles(header_);
        } else if (code != 0) {
            return {code, header_};
        } else if (!Describes(header_, target.size)) {
            // The remote file changed since the interrupted run: its bytes
            // must not go into the old layout.
            Log().error("Segment header does not match the remote file size, splitting anew: " +
                        header_->GetHeaderPath());
            DeleteSegmentFiles(header_);
        } else if (!header_->GetValidator().empty() && !RemoteValidator().empty() &&
                   header_->GetValidator() != RemoteValidator()) {
            // Same size, another version of the file (its ETag or date changed).
            Log().error("Remote file changed since the interrupted run (" +
                        header_->GetValidator() + " now " + RemoteValidator() +
                        "), splitting anew: " + header_->GetHeaderPath());
            DeleteSegmentFiles(header_);
        } else if (target.rangeSupported) {
            RewindPastFileEnd(header_);
            return {common::kResumed, header_};
        } else if (header_->GetSegmentCount() > 1) {
            DeleteSegmentFiles(header_);
        } else {
            for (const auto& segment : header_->GetSegments()) {
                segment->SetCurrent(-1);
            }
            return {common::kResumed, header_};
        }
    }
    if (count < 1) {
        Log().error("Failed to split file");
        return {common::kSplitFailed, CFileSegmentHeader::New(std::string(), taskId_)};
    }
    const int32_t code = header_->Create(target.rangeSupported, taskId_, count, target.size);
    if (code != 0) {
        planFailure_ = header_->GetCreateFailure();
        return {code, header_};
    }
    header_->SetValidator(RemoteValidator());
    planFailure_ = PreAllocate(header_);
    if (!planFailure_.empty()) {
        DeleteSegmentFiles(header_);
        return {common::kHeaderCreateFailed, header_};
    }
    return {0, header_};
}

void CFileManager::RewindPastFileEnd(const HeaderPtr& header) {
    struct stat info;
    if (::lstat(header->GetPath().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;  // the writer's open reports it
    }
    const int64_t onDisk = static_cast<int64_t>(info.st_size);
    for (const auto& segment : header->GetSegments()) {
        if (segment->GetCurrent() > onDisk) {
            // The file was cut short since: what the header records past its
            // end is gone and is fetched again.
            Log().error("Segment file " + header->GetPath() + " holds " + std::to_string(onDisk) +
                        " bytes, its header records up to " +
                        std::to_string(segment->GetCurrent()) + "; fetching the rest again");
            segment->RewindTo(onDisk);
        }
    }
}

std::string CFileManager::RemoteValidator() const {
    return probe_ ? probe_->GetValidator() : std::string();
}

bool CFileManager::Describes(const HeaderPtr& header, int64_t size) {
    // Records of split ranges follow the first ones in the file: the layout
    // is read in order of start.
    auto segments = header->GetSegments();
    std::stable_sort(
        segments.begin(), segments.end(),
        [](const SegmentPtr& a, const SegmentPtr& b) { return a->GetStart() < b->GetStart(); });
    if (size < 0) {
        // The server no longer names a size: only a layout of unknown size
        // fits. An old known size would bound a file that may have changed.
        return segments.size() == 1 && segments.front()->GetEnd() < 0;
    }
    int64_t expected = 0;
    for (const auto& segment : segments) {
        const int64_t start = segment->GetStart();
        const int64_t end = segment->GetEnd();
        const int64_t current = segment->GetCurrent();
        const bool currentFits = current == -1 || (current >= start && current <= end);
        if (start != expected || end < start || !currentFits) {
            return false;
        }
        expected = end;
    }
    return !segments.empty() && expected == size;
}

void CFileManager::DeleteSegmentFiles(const HeaderPtr& header) {
    header->Close();
    header->Exists();  // builds the header path
    try {
        for (const auto& path : {header->GetPath(), header->GetHeaderPath()}) {
            if (NameTaken(path)) {
                Poco::File(path).remove();
            }
        }
    } catch (const Poco::Exception&) {
        // Deletion ends quietly; a later split replaces what is left.
    }
}

std::string CFileManager::PreAllocate(const HeaderPtr& header) {
    const std::string path = header->GetPath();
    const int fd = common::ReplaceOwnFile(path, O_WRONLY, 0666);
    if (fd < 0) {
        const std::string failure =
            "cannot create the segment file " + path + ": " + std::strerror(-fd);
        Log().error(failure);
        return failure;
    }
    const int64_t size = header->GetFileSize();
    // Blocks are reserved now, so a download that cannot fit fails here and
    // not with a full disk in the middle of the transfer.
    const int error = size > 0 ? ::posix_fallocate(fd, 0, size) : 0;
    ::close(fd);
    if (error != 0) {
        const std::string failure = "cannot reserve the " + std::to_string(size) +
                                    " bytes the server announces for " + path + ": " +
                                    std::strerror(error);
        Log().error(failure);
        return failure;
    }
    return std::string();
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
    combineFailure_.clear();
    if (segments.empty()) {
        return common::kPartMissing;
    }
    const int32_t verified = VerifyChecksum(segments);
    if (verified != common::kSuccess) {
        return verified;
    }
    const SegmentPtr& first = segments.front();
    if (first->GetHasPart()) {
        PartList parts;
        for (const auto& segment : segments) {
            parts.push_back(segment->GetPart());
        }
        return MergeParts(outputPath, parts, renameIfExists);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string name = outputPath;
        bool deleted = false;
        if (renameIfExists == 0 && NameTaken(name)) {
            try {
                Poco::File(name).remove();
                deleted = true;
            } catch (const Poco::Exception&) {
                deleted = false;  // kept: the output takes a free name instead
            }
        }
        if (renameIfExists != 0 || !deleted) {
            name = FreeOutputName(outputPath);
            outputPath = name;
        }
        const std::string source = first->GetTargetPath();
        const int32_t checked = CheckSegmentFile(source, first);
        if (checked != 0) {
            return checked;
        }
        // Never over a file that appeared since the name was chosen.
        const int renamed = fileSystem_->RenameNoReplace(source, name);
        if (renamed == -EEXIST) {
            continue;
        }
        if (renamed != 0) {
            Log().error("Cannot rename " + source + " to " + name + ": " + std::strerror(-renamed));
            return common::kWriteFailed;
        }
        const std::string headerPath = first->GetHeaderPath();
        try {
            if (NameTaken(headerPath)) {
                Poco::File(headerPath).remove();
            }
        } catch (const Poco::Exception& e) {
            Log().error(std::string(e.className()) + " " + e.displayText());
        }
        return 0;
    }
    return common::kWriteFailed;
}

int32_t CFileManager::VerifyChecksum(const std::vector<SegmentPtr>& segments) {
    const std::string setting = config_ ? config_->GetChecksum() : std::string();
    if (setting.empty()) {
        return common::kSuccess;
    }
    CFileChecksum checksum;
    if (!CFileChecksum::Parse(setting, checksum, combineFailure_)) {
        return common::kChecksumUnusable;
    }
    std::vector<CFileChecksum::Range> ranges;
    std::vector<std::string> files;  // what goes when the bytes are wrong
    const SegmentPtr& first = segments.front();
    if (first->GetHasPart()) {
        PartList parts;
        for (const auto& segment : segments) {
            parts.push_back(segment->GetPart());
        }
        parts.sort([](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); });
        for (const auto& part : parts) {
            ranges.push_back({part->GetPath(), CFileMerger::kPartHeaderLength, part->GetLength()});
            files.push_back(part->GetPath());
        }
    } else {
        const std::string source = first->GetTargetPath();
        const int32_t checked = CheckSegmentFile(source, first);
        if (checked != 0) {
            return checked;
        }
        const auto owner = first->GetOwner();
        struct stat info;
        int64_t size = owner ? owner->GetFileSize() : -1;
        if (size < 0 && ::lstat(source.c_str(), &info) == 0) {
            size = static_cast<int64_t>(info.st_size);
        }
        ranges.push_back({source, 0, size});
        files = {source, first->GetHeaderPath()};
    }
    const int32_t code = checksum.Verify(ranges, combineFailure_);
    if (code == common::kChecksumMismatch) {
        // Wrong bytes are not resumed either: the next run starts afresh.
        Log().error(combineFailure_ + "; removing the downloaded data");
        for (const std::string& file : files) {
            ::unlink(file.c_str());
        }
    } else if (code != common::kSuccess) {
        Log().error(combineFailure_);
    }
    return code;
}

int32_t CFileManager::CheckSegmentFile(const std::string& path, const SegmentPtr& segment) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Log().error("Segment file missing: " + path);
        return common::kPartMissing;
    }
    const auto owner = segment->GetOwner();
    const int64_t size = owner ? owner->GetFileSize() : -1;
    if (size >= 0 && static_cast<int64_t>(info.st_size) < size) {
        Log().error("Segment file " + path + " holds " + std::to_string(info.st_size) +
                    " bytes of " + std::to_string(size));
        return common::kPartIncomplete;
    }
    return 0;
}

int32_t CFileManager::MergeParts(std::string& outputPath, const PartList& parts,
                                 int32_t renameIfExists) {
    Poco::SharedPtr<CMergeRequest> request(
        new CMergeRequest(taskId_, parts, outputPath, renameIfExists, partCount_));
    CMergeFileManager::Instance()->Enqueue(request);
    const int32_t code = request->Wait();
    switch (code) {
        case common::kFileStop:
        case common::kQuit:
            if (NameTaken(request->GetFinalPath())) {
                Poco::File(request->GetFinalPath()).remove();
            }
            return code;
        case common::kPartMissing:
            Log().error("Some file part is missing");
            return code;
        case common::kWriteFailed:
            Log().error("Failed to write file");
            return code;
        case common::kReadFailed:
            Log().error("Failed to read file");
            return code;
        case common::kFileLocked:
            Log().error("File Locked");
            return code;
        case common::kFileNotFound:
            Log().error("File not Found");
            return code;
        default:
            break;
    }
    if (code < 0) {
        Log().error("Failed to merge file");
        return code;
    }
    outputPath = request->GetFinalPath();
    try {
        for (const auto& part : parts) {
            if (NameTaken(part->GetPath())) {
                Poco::File(part->GetPath()).remove();
            }
        }
    } catch (const Poco::Exception&) {
        Log().error("File Locked");
        return common::kFileLocked;
    }
    return code;
}

}  // namespace downloader
