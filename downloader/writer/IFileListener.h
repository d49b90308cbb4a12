#pragma once

#include <cstddef>

namespace downloader {

// Called on the writing thread only.
//
// Receives every completed write of a CFile: the position of the piece in the
// run it was written with (0 for a single write).
class IFileListener {
  public:
    virtual ~IFileListener() = default;
    virtual void OnWriteCompleted(std::size_t piece) = 0;
};

}  // namespace downloader
