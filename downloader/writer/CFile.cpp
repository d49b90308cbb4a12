#include "downloader/writer/CFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/ResultCodes.h"

namespace downloader {

CFile::CFile(const std::string& path, std::shared_ptr<IFileSystem> fileSystem)
    : path_(path), fileSystem_(std::move(fileSystem)) {}

CFile::~CFile() {
    Close(true);
}

int32_t CFile::Open() {
    const int fd = fileSystem_->Open(path_);
    if (fd == -ENOENT) {
        SetError("open", -1, ENOENT);
        return common::kFileNotFound;
    }
    if (fd < 0) {
        SetError("open", -1, -fd);
        openError_ = lastError_;
        return common::kWriteFailed;
    }
    const int locked = fileSystem_->LockExclusive(fd);
    if (locked != 0) {
        fileSystem_->Close(fd);
        SetError("lock", -1, -locked);
        openError_ = lastError_;
        return locked == -EWOULDBLOCK ? common::kFileLocked : common::kWriteFailed;
    }
    fd_ = fd;
    return 0;
}

int32_t CFile::Write(int64_t offset, const char* buffer, int32_t length, Poco::Any request) {
    if (fd_ < 0) {
        SetError("write", offset, EBADF);
        // Why the file is not open is the failure to report.
        if (!openError_.empty()) {
            lastError_ += " (" + openError_ + ")";
        }
        return common::kWriteFailed;
    }
    int64_t done = 0;
    while (done < length) {
        const int64_t n = fileSystem_->WriteAt(fd_, buffer + done, length - done, offset + done);
        if (n == -EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress would never end: a full disk.
            SetError("write", offset + done, n == 0 ? ENOSPC : static_cast<int>(-n));
            return common::kWriteFailed;
        }
        done += n;
    }
    if (listener_ != nullptr) {
        listener_->OnWriteCompleted(request);
    }
    return 0;
}

bool CFile::Close(bool cancel) {
    if (fd_ < 0) {
        return false;
    }
    fileSystem_->Close(fd_);
    fd_ = -1;
    return true;
}

void CFile::SetError(const std::string& what, int64_t offset, int error) {
    lastError_ = "Cannot " + what + " " + path_;
    if (offset >= 0) {
        lastError_ += " at offset " + std::to_string(offset);
    }
    lastError_ += ": ";
    lastError_ += std::strerror(error);
}

}  // namespace downloader
