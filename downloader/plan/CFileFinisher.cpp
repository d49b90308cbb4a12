#include "downloader/plan/CFileFinisher.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/FileNames.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

void CFileFinisher::SetRun(const Poco::SharedPtr<CConfig>& config) {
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
    return RenameSegmentFile(outputPath, segments.front(), renameIfExists);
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

}  // namespace downloader
