#include "downloader/plan/CSegmentLayout.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"
#include "downloader/files/FileNames.h"

namespace downloader {

namespace {

Poco::Logger& Log() {
    return Poco::Logger::root();
}

}  // namespace

SplitResult CSegmentLayout::Layout(const std::string& segmentPath, int64_t taskId, int32_t count,
                                   const SourceFacts& remote) {
    failure_.clear();
    warning_.clear();
    header_ = CFileSegmentHeader::New(segmentPath, taskId);
    if (header_->Exists() && !NameTaken(segmentPath)) {
        DeleteSegmentFiles(header_);
    }
    if (header_->Exists()) {
        const std::optional<int32_t> reopened = Reopen(header_, taskId, count, remote);
        if (reopened) {
            return {*reopened, header_};
        }
    }
    if (count < 1) {
        Log().error("Failed to split file");
        return {common::kSplitFailed, CFileSegmentHeader::New(std::string(), taskId)};
    }
    const int32_t code = header_->Create(remote.rangeSupported, taskId, count, remote.size);
    if (code != 0) {
        failure_ = header_->GetCreateFailure();
        return {code, header_};
    }
    header_->SetValidator(remote.validator);
    failure_ = PreAllocate(header_);
    if (!failure_.empty()) {
        DeleteSegmentFiles(header_);
        return {common::kHeaderCreateFailed, header_};
    }
    return {0, header_};
}

std::optional<int32_t> CSegmentLayout::Reopen(const HeaderPtr& header, int64_t taskId,
                                              int32_t count, const SourceFacts& remote) {
    const int32_t code = header->Open(remote.rangeSupported, taskId, count, remote.size);
    if (code == common::kHeaderDamaged) {
        // A damaged header must not block every later start.
        Log().error("Damaged segment header file, splitting anew: " + header->GetHeaderPath());
        warning_ = "the record of an earlier download (" + header->GetHeaderPath() +
                   ") is damaged: starting anew";
        DeleteSegmentFiles(header);
    } else if (code != 0) {
        return code;
    } else if (!Describes(header, remote.size)) {
        // The remote file changed since the interrupted run: its bytes
        // must not go into the old layout.
        Log().error("Segment header does not match the remote file size, splitting anew: " +
                    header->GetHeaderPath());
        DeleteSegmentFiles(header);
    } else if (!header->GetValidator().empty() && !remote.validator.empty() &&
               header->GetValidator() != remote.validator) {
        // Same size, another version of the file (its ETag or date changed).
        Log().error("Remote file changed since the interrupted run (" + header->GetValidator() +
                    " now " + remote.validator + "), splitting anew: " + header->GetHeaderPath());
        DeleteSegmentFiles(header);
    } else if (remote.rangeSupported) {
        RewindPastFileEnd(header);
        return common::kResumed;
    } else if (header->GetSegmentCount() > 1) {
        DeleteSegmentFiles(header);
    } else {
        for (const auto& segment : header->GetSegments()) {
            segment->SetCurrent(-1);
        }
        return common::kResumed;
    }
    return std::nullopt;
}

void CSegmentLayout::RewindPastFileEnd(const HeaderPtr& header) {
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

bool CSegmentLayout::Describes(const HeaderPtr& header, int64_t size) {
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

void CSegmentLayout::DeleteSegmentFiles(const HeaderPtr& header) {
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

std::string CSegmentLayout::PreAllocate(const HeaderPtr& header) {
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

}  // namespace downloader
