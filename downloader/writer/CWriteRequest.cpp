/*
 * Owns each pooled request's memory and pipe. The constructor maps kBufferSize private anonymous
 * bytes, and the destructor closes any pipe and unmaps them. UsePipe opens a non-blocking pipe on
 * first need and reuses it while it comes back empty. AcquireWriteRequest draws from the one
 * process-wide pool.
 */
#include "downloader/writer/CWriteRequest.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    ClosePipe();
    ::munmap(buffer_, kBufferSize);
}

bool CWriteRequest::UsePipe() {
    int held = 0;
    // A pipe whose byte count cannot be read is treated like one that still holds bytes, and is
    // replaced.
    if (pipe_[0] >= 0 && (::ioctl(pipe_[0], FIONREAD, &held) != 0 || held != 0)) {
        // Bytes of a request that was dropped: never written anywhere.
        ClosePipe();
    }
    if (pipe_[0] < 0 && !OpenPipe()) {
        return false;
    }
    piped_ = true;
    return true;
}

bool CWriteRequest::OpenPipe() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    // Asks for the full room first, then the minimum. Granted kPipeBytes, it carries min(1 MiB /
    // 2, kPipedBytes) = 512 KiB; granted only kMinPipeBytes, it carries 128 KiB.
    for (const int32_t room : {kPipeBytes, kMinPipeBytes}) {
        const int given = ::fcntl(pipe_[1], F_SETPIPE_SZ, room);
        if (given >= room) {
            pipeCarries_ = std::min(given / 2, kPipedBytes);
            return true;
        }
    }
    ClosePipe();
    return false;
}

void CWriteRequest::ClosePipe() {
    for (int& end : pipe_) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
    piped_ = false;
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
