#pragma once

#include <Poco/Condition.h>
#include <Poco/SharedPtr.h>

#include <cstdint>

#include "common/TPoolable.h"

namespace downloader {

// Filled by one worker thread, then handed to the writer thread through the
// writer's mutex; never used by two threads at once.
//
// One received block on its way to disk: up to kBufferSize bytes for an
// absolute file offset, and the owner's token that the writer hands back with
// the completed write (the writer never looks inside it). The receive loop
// reads from the socket straight into the buffer, and the writer writes from
// it: no byte is copied in user space on its way to the file. A request may
// instead carry its bytes in a pipe of its own (IsPiped): the receive loop
// splices them from the socket into the pipe and the writer splices them on
// into the file, so they are not copied through user space at all.
// Requests come from a pool (AcquireWriteRequest) and go back to it when the
// last WriteRequestPtr is dropped, keeping their old contents. The buffer is
// its own anonymous mapping, so a request the pool deletes gives its memory
// back to the system at once (a heap block would stay resident).
class CWriteRequest : public common::TPoolable<CWriteRequest> {
  public:
    static constexpr int32_t kBufferSize = 128 * 1024;
    static constexpr int32_t kInitialPoolSize = 0;
    static constexpr int32_t kMaximumPoolSize = 2147483647;
    // Free requests the process-wide pool keeps for reuse (6 MiB: a full
    // writer queue and a request per connection); the rest are deleted as
    // they come back. A smaller list maps and unmaps buffers all the time.
    static constexpr int32_t kMaximumFreeCount = 48;

    CWriteRequest();
    ~CWriteRequest();

    // What a piped request carries at most. Its bytes are kernel pages, not
    // this process's memory, so it may be larger than the buffer: every
    // request is a hand-over to the writer thread (a lock and a wake-up),
    // and on a fast path those, not the bytes, are what costs.
    static constexpr int32_t kPipedBytes = 512 * 1024;
    // Room a pipe asks for: twice what it carries, so that a request is full
    // even when the socket's buffers hold half a page each. The system may
    // refuse that much (pipe-max-size, a user's pipe quota); the smallest
    // room taken is kMinPipeBytes, and the request then carries half of it.
    static constexpr int32_t kPipeBytes = 2 * kPipedBytes;
    static constexpr int32_t kMinPipeBytes = 2 * kBufferSize;

    // Makes the request's pipe ready and empty (a new one when the last user
    // left bytes in it) and marks the request piped; false, and the request
    // keeps its buffer, when the system gives no pipe of kMinPipeBytes.
    bool UsePipe();
    // Back to the buffer; the pipe is kept for the next UsePipe.
    void UseBuffer() { piped_ = false; }
    bool IsPiped() const { return piped_; }
    // The most bytes the request takes in its present kind.
    int32_t GetCapacity() const { return piped_ ? pipeCarries_ : kBufferSize; }
    int GetPipeIn() const { return pipe_[1]; }
    int GetPipeOut() const { return pipe_[0]; }

    char* GetBuffer() { return buffer_; }
    const char* GetBuffer() const { return buffer_; }

    void SetOffset(const int64_t& value) { offset_ = value; }
    int64_t GetOffset() const { return offset_; }
    void SetLength(const int32_t& value) { length_ = value; }
    int32_t GetLength() const { return length_; }
    void SetCondition(const Poco::SharedPtr<Poco::Condition>& value) { condition_ = value; }
    Poco::SharedPtr<Poco::Condition> GetCondition() const { return condition_; }
    // Non-zero: the writer ignores the request.
    void SetSkip(const int32_t& value) { skip_ = value; }
    int32_t GetSkip() const { return skip_; }
    void SetTag(const int32_t& value) { tag_ = value; }
    int32_t GetTag() const { return tag_; }
    void SetToken(uint64_t value) { token_ = value; }
    uint64_t GetToken() const { return token_; }

    // The process-wide pool, at most kMaximumFreeCount requests kept free.
    static Pool& GetDefaultPool();

  private:
    int64_t offset_ = 0;
    char* buffer_;  // kBufferSize bytes, mapped
    int32_t length_ = kBufferSize;
    Poco::SharedPtr<Poco::Condition> condition_;
    int32_t skip_ = 0;
    int32_t tag_ = 0;
    uint64_t token_ = 0;
    int pipe_[2] = {-1, -1};   // read end, write end
    int32_t pipeCarries_ = 0;  // half the room the pipe was given
    bool piped_ = false;

    bool OpenPipe();
    void ClosePipe();
};

using WriteRequestPtr = CWriteRequest::Ptr;

// A request from the process-wide pool. Throws std::runtime_error("Out of
// resource") when kMaximumPoolSize requests exist and none is free, and
// std::bad_alloc when the system has no memory for a new one.
WriteRequestPtr AcquireWriteRequest();

}  // namespace downloader
