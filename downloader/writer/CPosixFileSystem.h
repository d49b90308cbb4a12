#pragma once

#include <memory>

#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Stateless; safe to call from any thread.
//
// IFileSystem on the real system calls: open, flock, pwrite, close.
class CPosixFileSystem : public IFileSystem {
  public:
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
