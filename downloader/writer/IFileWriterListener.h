#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// Called on the file writer's thread.
//
// What a file writer tells its owner (the download task).
class IFileWriterListener {
  public:
    virtual ~IFileWriterListener() = default;
    // Once, when the writer's thread ends (after Finish or Stop).
    virtual void OnWriterFinished() = 0;
    // First failed write (sticky): on the writer thread, once. Default does nothing.
    virtual void OnWriterError(int32_t code, const std::string& message) {}
};

}  // namespace downloader
