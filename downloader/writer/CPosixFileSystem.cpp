/*
 * Write helpers of IFileSystem built on single writes, and the POSIX implementation of the
 * interface. The base WriteAtv and WriteFromPipe loop over WriteAt, while the POSIX class
 * overrides them with pwritev and splice and caps each call at kMaxWriteBytes, so callers get
 * short writes and go on from the returned count. Failures come back as negative errno values, not
 * exceptions.
 */
#include "downloader/writer/CPosixFileSystem.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/OwnFile.h"

namespace downloader {

int64_t IFileSystem::WriteAtv(int fd, const struct iovec* pieces, int count, int64_t offset) {
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const auto length = static_cast<int64_t>(pieces[i].iov_len);
        const int64_t n =
            WriteAt(fd, static_cast<const char*>(pieces[i].iov_base), length, offset + total);
        if (n < 0) {
            // Bytes already written are reported as a short write; the error comes back only when
            // nothing went out, so a caller resuming at offset plus total meets it on its next
            // call.
            return total > 0 ? total : n;
        }
        total += n;
        if (n < length) {
            break;
        }
    }
    return total;
}

int64_t IFileSystem::WriteFromPipe(int fd, int pipe, int64_t n, int64_t offset) {
    // At most 64 KiB per call; with n of 0 the read takes nothing and the call reports -EPIPE.
    std::vector<char> bytes(static_cast<size_t>(std::min<int64_t>(n, 64 * 1024)));
    const ssize_t taken = ::read(pipe, bytes.data(), bytes.size());
    if (taken <= 0) {
        // An empty pipe at end of input is reported as -EPIPE, since nothing can be written.
        return taken == 0 ? -EPIPE : -errno;
    }
    int64_t written = 0;
    while (written < taken) {
        iovec piece{bytes.data() + written, static_cast<size_t>(taken - written)};
        const int64_t step = WriteAtv(fd, &piece, 1, offset + written);
        // The base WriteAtv returns -EINTR only when no byte went out, so the same range is tried
        // again.
        if (step == -EINTR) {
            continue;
        }
        if (step <= 0) {
            // A write of zero bytes would loop forever; it is treated as a full disk.
            return step == 0 ? -ENOSPC : step;
        }
        written += step;
    }
    return written;
}

int IFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only a flag the system refuses falls back; EEXIST and every other error return as they are.
    if (errno != EINVAL && errno != ENOSYS) {
        return -errno;
    }
    // A file system without the flag: the library's check, then rename.
    try {
        Poco::File(from).renameTo(to, Poco::File::OPT_FAIL_ON_OVERWRITE);
        return 0;
    } catch (const Poco::FileExistsException&) {
        return -EEXIST;
    } catch (const Poco::Exception&) {
        return -EIO;
    }
}

int CPosixFileSystem::Open(const std::string& path) {
    return common::OpenOwnFile(path, O_RDWR);
}

int CPosixFileSystem::LockExclusive(int fd) {
    // flock belongs to the open file description: released when it is closed,
    // and refused to every other open of the file, in this process or another.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -errno;
}

int64_t CPosixFileSystem::WriteAt(int fd, const char* data, int64_t n, int64_t offset) {
    const ssize_t written = ::pwrite(fd, data, static_cast<size_t>(std::min(n, kMaxWriteBytes)),
                                     static_cast<off_t>(offset));
    return written >= 0 ? static_cast<int64_t>(written) : -errno;
}

int64_t CPosixFileSystem::WriteAtv(int fd, const struct iovec* pieces, int count, int64_t offset) {
    // The leading pieces that fit in one call; a first piece larger than
    // that goes in part.
    int fitting = 0;
    int64_t bytes = 0;
    // E.g. pieces of 20 KiB and 16 KiB: the first fits, the second would make 36 KiB, so only the
    // 20 KiB piece is written now.
    while (fitting < count &&
           bytes + static_cast<int64_t>(pieces[fitting].iov_len) <= kMaxWriteBytes) {
        bytes += static_cast<int64_t>(pieces[fitting].iov_len);
        ++fitting;
    }
    iovec part{};
    if (fitting == 0 && count > 0) {
        // part points into the caller's buffer, and pieces now refers to this local until pwritev
        // returns.
        part = {pieces[0].iov_base, static_cast<size_t>(kMaxWriteBytes)};
        pieces = &part;
        fitting = 1;
    }
    const ssize_t written = ::pwritev(fd, pieces, fitting, static_cast<off_t>(offset));
    return written >= 0 ? static_cast<int64_t>(written) : -errno;
}

int64_t CPosixFileSystem::WriteFromPipe(int fd, int pipe, int64_t n, int64_t offset) {
    // splice advances this copy of the offset, not the descriptor's file position, so it writes at
    // an offset like pwrite.
    auto at = static_cast<loff_t>(offset);
    const ssize_t moved = ::splice(pipe, nullptr, fd, &at,
                                   static_cast<size_t>(std::min(n, kMaxWriteBytes)), SPLICE_F_MOVE);
    return moved >= 0 ? static_cast<int64_t>(moved) : -errno;
}

void CPosixFileSystem::Close(int fd) {
    ::close(fd);
}

std::shared_ptr<IFileSystem> CPosixFileSystem::Instance() {
    // Built once on first use as a function-local static; every writer made without its own file
    // system shares it.
    static const std::shared_ptr<IFileSystem> instance = std::make_shared<CPosixFileSystem>();
    return instance;
}

}  // namespace downloader
