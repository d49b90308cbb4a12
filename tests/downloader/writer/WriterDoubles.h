#pragma once

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <unistd.h>

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/CWriteRequest.h"
#include "downloader/writer/IFileSystem.h"
#include "downloader/writer/IFileWriterListener.h"
#include "support/MemoryRecord.h"

namespace downloader {
namespace testing_doubles {

// The real system calls, with faults injected on demand: a failing open, a
// write that fails at a chosen offset, short writes, and a first write that
// blocks until the test releases it. Records every write call that wrote.
class FaultyFileSystem : public IFileSystem {
  public:
    struct WriteCall {
        int64_t offset;
        int64_t written;
    };

    void FailOpenWith(int error) { openError_ = error; }
    // The write call that starts at this offset fails with error.
    void FailWriteAt(int64_t offset, int error) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        failOffset_ = offset;
        failError_ = error;
    }
    // Every call writes at most this many bytes (a short write).
    void LimitWritesTo(int64_t bytes) { maxWrite_ = bytes; }
    void BlockFirstWrite() { blockFirst_ = true; }
    // True once the blocked write has been entered.
    bool WaitUntilBlocked(long ms) { return blocked_.tryWait(ms); }
    void Release() { release_.set(); }

    std::vector<WriteCall> Calls() const {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return calls_;
    }
    std::vector<int64_t> CallOffsets() const {
        std::vector<int64_t> offsets;
        for (const WriteCall& call : Calls()) {
            offsets.push_back(call.offset);
        }
        return offsets;
    }

    int Open(const std::string& path) override {
        return openError_ != 0 ? -openError_ : real_.Open(path);
    }
    int LockExclusive(int fd) override { return real_.LockExclusive(fd); }
    int64_t WriteAt(int fd, const char* data, int64_t n, int64_t offset) override {
        if (blockFirst_) {
            blockFirst_ = false;
            blocked_.set();
            release_.wait();
        }
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            if (offset == failOffset_) {
                return -failError_;
            }
        }
        const int64_t written =
            real_.WriteAt(fd, data, maxWrite_ > 0 && n > maxWrite_ ? maxWrite_ : n, offset);
        Poco::FastMutex::ScopedLock lock(mutex_);
        calls_.push_back({offset, written});
        return written;
    }
    void Close(int fd) override { real_.Close(fd); }

  private:
    CPosixFileSystem real_;
    int openError_ = 0;
    int64_t maxWrite_ = 0;
    bool blockFirst_ = false;  // writer thread only once armed
    Poco::Event blocked_;
    Poco::Event release_;
    mutable Poco::FastMutex mutex_;
    int64_t failOffset_ = -1;
    int failError_ = 0;
    std::vector<WriteCall> calls_;
};

// Counts what the writer reports and, as the task does, advances the segment
// tracked for a request's token (its index) with every reported write.
class RecordingListener : public IFileWriterListener {
  public:
    struct Error {
        int32_t code;
        std::string message;
    };
    struct Written {
        uint64_t token;
        int64_t offset;
        int64_t length;
    };

    // Before the writer runs.
    void Track(const SegmentPtr& segment) {
        segments_.resize(std::max(segments_.size(), static_cast<size_t>(segment->GetIndex()) + 1));
        segments_[static_cast<size_t>(segment->GetIndex())] = segment;
    }

    void OnWritten(uint64_t token, int64_t offset, int64_t length) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        written_.push_back({token, offset, length});
        if (token < segments_.size() && segments_[token]) {
            segments_[token]->Advance(offset, length);
        }
    }
    void OnWriterFinished() override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        ++finished_;
    }
    void OnWriterError(int32_t code, const std::string& message) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        errors_.push_back({code, message});
    }
    int Finished() const {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return finished_;
    }
    std::vector<Error> Errors() const {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return errors_;
    }
    std::vector<Written> WrittenReports() const {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return written_;
    }

  private:
    mutable Poco::FastMutex mutex_;
    int finished_ = 0;
    std::vector<Error> errors_;
    std::vector<Written> written_;
    std::vector<SegmentPtr> segments_;
};

// A record in memory of its own (no header owns it): start and current 77,
// end 77 + length. `path` is the file its writer writes; the record does not
// read it.
inline SegmentPtr MakeSegment(const std::string& /*path*/, int64_t length) {
    return testsupport::MemoryRecord(77, 77 + length, 77);
}

// Puts the bytes where the request carries them: its buffer, or (piped) its
// pipe, as the receive loop's splice would.
inline void Fill(CWriteRequest& request, const std::string& data, bool piped) {
    if (!piped) {
        request.UseBuffer();
        std::memcpy(request.GetBuffer(), data.data(), data.size());
        return;
    }
    if (!request.UsePipe() || ::write(request.GetPipeIn(), data.data(), data.size()) !=
                                  static_cast<ssize_t>(data.size())) {
        throw std::runtime_error("the request's pipe takes no bytes");
    }
}

inline WriteRequestPtr MakeRequest(int64_t offset, const std::string& data,
                                   const SegmentPtr& segment, bool piped = false) {
    WriteRequestPtr request = AcquireWriteRequest();
    request->SetOffset(offset);
    request->SetLength(static_cast<int32_t>(data.size()));
    request->SetSkip(0);
    request->SetToken(static_cast<uint64_t>(segment->GetIndex()));
    Fill(*request, data, piped);
    return request;
}

}  // namespace testing_doubles
}  // namespace downloader
