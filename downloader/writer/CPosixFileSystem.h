#pragma once

#include <memory>

#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Stateless; safe to call from any thread.
//
// IFileSystem on the real system calls: open, flock, pwrite, close.
//
// One write system call carries at most kMaxWriteBytes (a shorter write,
// which the caller goes on from). The page cache sizes the pages it adds for
// a write by the write's length, and large ones come from the large free
// blocks of memory: where a virtual machine's host has taken those back
// (free page reporting), each first touch costs the host a fault. On such a
// machine a gigabyte written after another program's gigabyte was deleted
// took 2 to 10 s of system time in 4 of 5 runs with 512 KiB calls, 2.5 s in
// 2 of 15 runs with 64 KiB calls, and never more than 0.9 s in 24 runs with
// 32 KiB calls (`dd` the same: 4.6 to 7.2 s in 512 KiB blocks every time).
// The calls this adds cost about a tenth of the CPU of a run that does not
// meet it: 0.77 s (median of 8) against 0.67 to 0.73 s for a gigabyte over
// ten connections.
class CPosixFileSystem : public IFileSystem {
  public:
    static constexpr int64_t kMaxWriteBytes = 32 * 1024;

    int Open(const std::string& path) override;
    int LockExclusive(int fd) override;
    int64_t WriteAt(int fd, const char* data, int64_t n, int64_t offset) override;
    int64_t WriteAtv(int fd, const struct iovec* pieces, int count, int64_t offset) override;
    int64_t WriteFromPipe(int fd, int pipe, int64_t n, int64_t offset) override;
    void Close(int fd) override;

    // The instance writers use unless told otherwise.
    static std::shared_ptr<IFileSystem> Instance();
};

}  // namespace downloader
