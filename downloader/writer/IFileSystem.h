#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace downloader {

// Implementations are safe to call from any thread.
//
// The few system calls the file writer makes, so that a test can put a double
// in their place (a full disk, an I/O error, a short write). Failures are
// returned as negative errno values.
class IFileSystem {
  public:
    virtual ~IFileSystem() = default;

    // Opens an existing file for reading and writing: a descriptor, or -errno
    // (-ENOENT when the file does not exist).
    virtual int Open(const std::string& path) = 0;
    // Takes an exclusive advisory lock without waiting: 0, or -errno
    // (-EWOULDBLOCK while another open file holds it).
    virtual int LockExclusive(int fd) = 0;
    // Writes up to n bytes at offset: the number written (possibly fewer than
    // n), or -errno.
    virtual int64_t WriteAt(int fd, const char* data, int64_t n, int64_t offset) = 0;
    // Writes the pieces one after the other from offset: the number of bytes
    // written (possibly fewer than all), or -errno. By default one WriteAt per
    // piece, stopping at the first short one.
    virtual int64_t WriteAtv(int fd, const struct iovec* pieces, int count, int64_t offset);
    // Moves up to n bytes from the pipe into the file at offset: the number
    // moved (taken from the pipe and written; possibly fewer than n), or
    // -errno. By default the bytes are read from the pipe and written with
    // WriteAtv; a byte taken from the pipe is then either written or the call
    // fails.
    virtual int64_t WriteFromPipe(int fd, int pipe, int64_t n, int64_t offset);
    virtual void Close(int fd) = 0;
    // Gives the file `from` the name `to` unless something has that name: 0,
    // or -errno (-EEXIST when `to` is taken). By default the real rename.
    virtual int RenameNoReplace(const std::string& from, const std::string& to);
};

}  // namespace downloader
