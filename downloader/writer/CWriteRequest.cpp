#include "downloader/writer/CWriteRequest.h"

namespace downloader {

namespace {

// Fills the pool while the program starts, so the receive path never
// allocates for the first kInitialPoolSize blocks in flight.
[[maybe_unused]] const CWriteRequest::Pool& startupPool = CWriteRequest::GetDefaultPool();

}  // namespace

CWriteRequest::CWriteRequest() : buffer_(new char[kBufferSize]) {}

CWriteRequest::~CWriteRequest() = default;

CWriteRequest::Pool& CWriteRequest::GetDefaultPool() {
    static Pool pool(kInitialPoolSize, kMaximumPoolSize);
    return pool;
}

WriteRequestPtr AcquireWriteRequest() {
    return CWriteRequest::GetDefaultPool().Acquire();
}

}  // namespace downloader
