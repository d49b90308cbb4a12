#include "downloader/plan/CFileFinisher.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ResultCodes.h"
#include "downloader/files/CFileMerger.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CMergeFileManager.h"
#include "downloader/files/CMergeRequest.h"
#include "downloader/files/FileNames.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

// The part files the segments carry (part mode).
PartList PartsOf(const std::vector<SegmentPtr>& segments) {
    PartList parts;
    for (const auto& segment : segments) {
        parts.push_back(segment->GetPart());
    }
    return parts;
}

}  // namespace

void CFileFinisher::SetRun(int64_t taskId, int32_t partCount,
                           const Poco::SharedPtr<CConfig>& config) {
    taskId_ = taskId;
    partCount_ = partCount;
    config_ = config;
}

int32_t CFileFinisher::CombineFile(std::string& outputPath, const std::vector<SegmentPtr>& segments,
                                   int32_t renameIfExists) {
    failure_.clear();
    if (segments.empty()) {
        return common::kPartMissing;
    }
    const int32_t verified = VerifyChecksum(segments);
    if (verified != common::kSuccess) {
        return verified;
    }
    const SegmentPtr& first = segments.front();
    if (first->GetHasPart()) {
        return MergeParts(outputPath, PartsOf(segments), renameIfExists);
    }
    return RenameSegmentFile(outputPath, first, renameIfExists);
}

int32_t CFileFinisher::RenameSegmentFile(std::string& outputPath, const SegmentPtr& first,
                                         int32_t renameIfExists) {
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

int32_t CFileFinisher::VerifyChecksum(const std::vector<SegmentPtr>& segments) {
    const std::string setting = config_ ? config_->GetChecksum() : std::string();
    if (setting.empty()) {
        return common::kSuccess;
    }
    CFileChecksum checksum;
    if (!CFileChecksum::Parse(setting, checksum, failure_)) {
        return common::kChecksumUnusable;
    }
    std::vector<CFileChecksum::Range> ranges;
    std::vector<std::string> files;  // what goes when the bytes are wrong
    const int32_t checked = ChecksumRanges(segments, ranges, files);
    if (checked != 0) {
        return checked;
    }
    const int32_t code = checksum.Verify(ranges, failure_);
    if (code == common::kChecksumMismatch) {
        // Wrong bytes are not resumed either: the next run starts afresh.
        Log().error(failure_ + "; removing the downloaded data");
        for (const std::string& file : files) {
            ::unlink(file.c_str());
        }
    } else if (code != common::kSuccess) {
        Log().error(failure_);
    }
    return code;
}

int32_t CFileFinisher::ChecksumRanges(const std::vector<SegmentPtr>& segments,
                                      std::vector<CFileChecksum::Range>& ranges,
                                      std::vector<std::string>& files) {
    const SegmentPtr& first = segments.front();
    if (first->GetHasPart()) {
        PartList parts = PartsOf(segments);
        parts.sort([](const PartPtr& a, const PartPtr& b) { return a->IsBefore(*b); });
        for (const auto& part : parts) {
            ranges.push_back({part->GetPath(), CFileMerger::kPartHeaderLength, part->GetLength()});
            files.push_back(part->GetPath());
        }
        return 0;
    }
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
    return 0;
}

int32_t CFileFinisher::CheckSegmentFile(const std::string& path, const SegmentPtr& segment) {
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

int32_t CFileFinisher::MergeParts(std::string& outputPath, const PartList& parts,
                                  int32_t renameIfExists) {
    Poco::SharedPtr<CMergeRequest> request(
        new CMergeRequest(taskId_, parts, outputPath, renameIfExists, partCount_));
    CMergeFileManager::Instance()->Enqueue(request);
    const int32_t code = request->Wait();
    if (code == common::kFileStop || code == common::kQuit) {
        if (NameTaken(request->GetFinalPath())) {
            Poco::File(request->GetFinalPath()).remove();
        }
        return code;
    }
    if (code < 0) {
        LogMergeFailure(code);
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

void CFileFinisher::LogMergeFailure(int32_t code) {
    struct Account {
        int32_t code;
        const char* text;
    };
    static const Account kAccounts[] = {
        {common::kPartMissing, "Some file part is missing"},
        {common::kWriteFailed, "Failed to write file"},
        {common::kReadFailed, "Failed to read file"},
        {common::kFileLocked, "File Locked"},
        {common::kFileNotFound, "File not Found"},
    };
    for (const Account& account : kAccounts) {
        if (account.code == code) {
            Log().error(account.text);
            return;
        }
    }
    Log().error("Failed to merge file");
}

}  // namespace downloader
