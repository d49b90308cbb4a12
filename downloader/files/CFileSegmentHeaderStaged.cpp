#include "downloader/files/CFileSegmentHeader.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/OwnFile.h"
#include "downloader/files/FileNames.h"

namespace downloader {

// The staged ledger of an import: made under a name of its own, and counted
// only once it is on disk and renamed.

int32_t CFileSegmentHeader::CreateStaged(const std::vector<SegmentRecord>& records,
                                         bool resumeSupported, int64_t taskId, int64_t fileSize) {
    StoreArguments(resumeSupported, taskId, static_cast<int32_t>(records.size()), fileSize);
    return MapNew(StagedHeaderName(GetPath()), records);
}

int32_t CFileSegmentHeader::Publish() {
    createFailure_.clear();
    const std::string staged = StagedHeaderName(GetPath());
    if (!mapping_.Sync()) {
        return FailCreate("write", staged, errno);
    }
    const int fd = common::OpenOwnFile(staged, O_RDWR);
    if (fd < 0) {
        return FailCreate("reopen", staged, -fd);
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        return FailCreate("write", staged, syncError);
    }
    // The rename is the step after which the ledger counts; the name it
    // replaces was cleared before the staged file was made.
    if (::rename(staged.c_str(), headerPath_.c_str()) != 0) {
        return FailCreate("name", headerPath_, errno);
    }
    return common::SyncFolderOf(headerPath_) ? 0
                                             : FailCreate("record the name of", headerPath_, errno);
}

}  // namespace downloader
