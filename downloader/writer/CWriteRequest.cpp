#include "downloader/writer/CWriteRequest.h"

#include <sys/mman.h>

#include <new>

namespace downloader {

CWriteRequest::CWriteRequest() {
    void* mapped =
        ::mmap(nullptr, kBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    buffer_ = static_cast<char*>(mapped);
}

CWriteRequest::~CWriteRequest() {
    ::munmap(buffer_, kBufferSize);
}

CWriteRequest::Pool& CWriteRequest::GetDefaultPool() {
    static Pool pool(
        kInitialPoolSize, kMaximumPoolSize, [] { return new CWriteRequest(); }, kMaximumFreeCount);
    return pool;
}

WriteRequestPtr AcquireWriteRequest() {
    return CWriteRequest::GetDefaultPool().Acquire();
}

}  // namespace downloader
