/*
 * Wraps one descriptor from the injected IFileSystem: Open takes an exclusive lock, and writes
 * loop until every byte lands or a call fails. Each failure leaves a readable message in
 * lastError_. An Open failure is also kept in openError_, so later writes on the unopened file
 * report that cause. Completed requests reach the listener by index, in order, on the writing
 * thread.
 */
#include "downloader/writer/CFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "common/OwnFile.h"
#include "common/ResultCodes.h"

namespace downloader {

CFile::CFile(const std::string& path, std::shared_ptr<IFileSystem> fileSystem)
    : path_(path), fileSystem_(std::move(fileSystem)) {}

CFile::~CFile() {
    Close(true);
}

int32_t CFile::Open() {
    const int fd = fileSystem_->Open(path_);
    // The file system returns negated errno values, so a missing file can be told apart and
    // reported as kFileNotFound.
    if (fd == -ENOENT) {
        SetError("open", -1, ENOENT);
        return common::kFileNotFound;
    }
    if (fd < 0) {
        lastError_ = "Cannot open " + path_ + ": " + common::OwnFileRefusal(path_, -fd);
        openError_ = lastError_;
        return common::kWriteFailed;
    }
    const int locked = fileSystem_->LockExclusive(fd);
    if (locked != 0) {
        // The descriptor is closed first, so a failed lock leaves nothing open.
        fileSystem_->Close(fd);
        SetError("lock", -1, -locked);
        openError_ = lastError_;
        return locked == -EWOULDBLOCK ? common::kFileLocked : common::kWriteFailed;
    }
    fd_ = fd;
    return 0;
}

int32_t CFile::Write(int64_t offset, const char* buffer, int32_t length) {
    return WriteRun(offset, {{const_cast<char*>(buffer), static_cast<size_t>(length)}});
}

int32_t CFile::NotOpen(int64_t offset) {
    SetError("write", offset, EBADF);
    // Why the file is not open is the failure to report.
    if (!openError_.empty()) {
        lastError_ = openError_ + "; nothing can be written";
    }
    return common::kWriteFailed;
}

int32_t CFile::WriteFromPipe(int64_t offset, int pipe, int64_t length) {
    if (fd_ < 0) {
        return NotOpen(offset);
    }
    int64_t position = offset;
    // A call may move fewer bytes than asked, so each pass asks only for what remains from the
    // current position.
    while (position < offset + length) {
        const int64_t n =
            fileSystem_->WriteFromPipe(fd_, pipe, offset + length - position, position);
        if (n == -EINTR) {
            continue;
        }
        if (n <= 0) {
            SetError("write", position, n == 0 ? ENOSPC : static_cast<int>(-n));
            return common::kWriteFailed;
        }
        position += n;
    }
    // A pipe write reports a single completion, index 0, and only after all bytes arrived.
    if (listener_ != nullptr) {
        listener_->OnWriteCompleted(0);
    }
    return 0;
}

int32_t CFile::WriteRun(int64_t offset, std::vector<struct iovec> pieces) {
    if (fd_ < 0) {
        return NotOpen(offset);
    }
    // Where each request of the run ends, to report the ones fully written
    // before a failure.
    std::vector<int64_t> ends;
    int64_t end = offset;
    for (const iovec& piece : pieces) {
        end += static_cast<int64_t>(piece.iov_len);
        ends.push_back(end);
    }
    size_t first = 0;
    int64_t position = offset;
    while (first < pieces.size()) {
        // Skipping empty pieces keeps a run whose remaining pieces are all empty from reaching a
        // write that returns 0, which would be reported as a full disk.
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        // One call takes at most IOV_MAX pieces, and the rest go on later passes.
        const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
        int64_t n = fileSystem_->WriteAtv(fd_, &pieces[first], count, position);
        if (n == -EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress would never end: a full disk.
            SetError("write", position, n == 0 ? ENOSPC : static_cast<int>(-n));
            ReportWritten(ends, position);
            return common::kWriteFailed;
        }
        position += n;
        // Short writes go on from the first byte not written.
        while (n > 0 && first < pieces.size()) {
            // For example, pieces of 10 and 20 bytes with n = 15 drop the first piece and advance
            // the second by 5, leaving 15 bytes.
            const auto length = static_cast<int64_t>(pieces[first].iov_len);
            if (n >= length) {
                n -= length;
                ++first;
            } else {
                pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + n;
                pieces[first].iov_len -= static_cast<size_t>(n);
                n = 0;
            }
        }
    }
    ReportWritten(ends, position);
    return 0;
}

void CFile::ReportWritten(const std::vector<int64_t>& ends, int64_t written) {
    if (listener_ == nullptr) {
        return;
    }
    // The ends ascend, so the loop stops at the first piece not fully written. With offset 100,
    // ends 110 and 130, and 115 bytes written, only index 0 is reported.
    for (size_t i = 0; i < ends.size() && ends[i] <= written; ++i) {
        listener_->OnWriteCompleted(i);
    }
}

bool CFile::Close(bool cancel) {
    if (fd_ < 0) {
        return false;
    }
    // Closing the descriptor releases the lock taken in Open, and fd_ = -1 makes later writes fail
    // through NotOpen.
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
