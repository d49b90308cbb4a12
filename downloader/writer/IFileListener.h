#pragma once

#include <Poco/Any.h>

namespace downloader {

// Called on the writing thread only.
//
// Receives every completed write of a CFile, with the Poco::Any that the write
// was started with (for the file writer: the WriteRequestPtr).
class IFileListener {
  public:
    virtual ~IFileListener() = default;
    virtual void OnWriteCompleted(Poco::Any& request) = 0;
};

}  // namespace downloader
