#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "downloader/writer/IFileListener.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Used by one thread at a time: the creating thread opens it, then the file
// writer's thread writes and closes it.
//
// One open file of a file writer, holding an exclusive advisory lock for as
// long as it is open. A write is issued and completed on the calling thread:
// Write returns only after every byte reached the file (or failed), and a
// successful write is reported to the listener before Write returns, so there
// is never a write in flight when Close runs.
class CFile {
  public:
    CFile(const std::string& path, std::shared_ptr<IFileSystem> fileSystem);
    ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // 0; -1004 when the file does not exist; -1007 when another open file
    // holds its lock; -1003 when it cannot be opened otherwise.
    int32_t Open();
    // Writes length bytes at offset, repeating short writes until all are
    // written. 0, and OnWriteCompleted(0) reported; or -1003 with
    // GetLastErrorMessage() saying why, and nothing reported.
    int32_t Write(int64_t offset, const char* buffer, int32_t length);
    // Writes pieces that lie back to back from offset in as few system calls
    // as possible, then reports every piece of the run, in order. 0; or
    // -1003 with only the pieces written in full before the failure
    // reported.
    int32_t WriteRun(int64_t offset, std::vector<struct iovec> pieces);
    // Moves the length bytes a pipe holds into the file at offset, as Write
    // does with a buffer.
    int32_t WriteFromPipe(int64_t offset, int pipe, int64_t length);
    // Closes the file (and so releases its lock). Nothing is in flight, so
    // cancel has nothing left to drop. Whether a file was open.
    bool Close(bool cancel);

    void SetListener(IFileListener* listener) { listener_ = listener; }
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& GetPath() const { return path_; }
    // The reason of the last failed Open or Write.
    const std::string& GetLastErrorMessage() const { return lastError_; }

  private:
    // The failure to report when nothing is open to write to.
    int32_t NotOpen(int64_t offset);
    void SetError(const std::string& what, int64_t offset, int error);
    // Reports the pieces whose bytes end at or before `written`.
    void ReportWritten(const std::vector<int64_t>& ends, int64_t written);

    // Constant after construction.
    const std::string path_;
    const std::shared_ptr<IFileSystem> fileSystem_;
    // Owning thread only (see the class comment).
    IFileListener* listener_ = nullptr;
    int fd_ = -1;
    std::string lastError_;
    std::string openError_;
};

}  // namespace downloader
