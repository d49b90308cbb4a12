#pragma once

#include <Poco/Condition.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>

#include "common/TPoolable.h"

namespace downloader {

// Filled by one worker thread, then handed to the writer thread through the
// writer's mutex; never used by two threads at once.
//
// One received block on its way to disk: up to kBufferSize bytes for an
// absolute file offset, and the owner's token that the writer hands back with
// the completed write (the writer never looks inside it). Requests come from a pool
// (AcquireWriteRequest) and go back to it when the last WriteRequestPtr is dropped, keeping their
// old contents.
class CWriteRequest : public common::TPoolable<CWriteRequest> {
  public:
    static constexpr int32_t kBufferSize = 8192;
    static constexpr int32_t kInitialPoolSize = 1024;
    static constexpr int32_t kMaximumPoolSize = 2147483647;

    CWriteRequest();
    ~CWriteRequest();

    char* GetBuffer() { return buffer_.get(); }
    const char* GetBuffer() const { return buffer_.get(); }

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

    // The process-wide pool: kInitialPoolSize requests made at start-up.
    static Pool& GetDefaultPool();

  private:
    int64_t offset_ = 0;
    std::unique_ptr<char[]> buffer_;
    int32_t length_ = kBufferSize;
    Poco::SharedPtr<Poco::Condition> condition_;
    int32_t skip_ = 0;
    int32_t tag_ = 0;
    uint64_t token_ = 0;
};

using WriteRequestPtr = CWriteRequest::Ptr;

// A request from the process-wide pool. Throws std::runtime_error("Out of
// resource") when kMaximumPoolSize requests exist and none is free.
WriteRequestPtr AcquireWriteRequest();

}  // namespace downloader
