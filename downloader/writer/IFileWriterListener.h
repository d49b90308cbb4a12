#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// Called on the file writer's thread.
//
// What a file writer tells its owner (the run's ledger of ranges).
class IFileWriterListener {
  public:
    virtual ~IFileWriterListener() = default;
    // A write completed: `length` bytes from file position `offset` are on
    // disk, for the request that carried `token`. Writes that fail are never
    // reported here (see OnWriterError).
    virtual void OnWritten(uint64_t token, int64_t offset, int64_t length) = 0;
    // Once, when the writer's thread ends (after Finish or Stop).
    virtual void OnWriterFinished() = 0;
    // First failed write (sticky): on the writer thread, once. Default does nothing.
    virtual void OnWriterError(int32_t code, const std::string& message) {}
};

}  // namespace downloader
