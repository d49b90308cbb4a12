/*
 * Maps an open descriptor's first bytes shared and read-write, flushes them synchronously, and
 * unmaps; Map always drops any earlier mapping first, so a failed Map leaves nothing mapped.
 */
#include "downloader/writer/CMappedFile.h"

#include <sys/mman.h>

namespace downloader {

bool CMappedFile::Map(int fd, std::size_t length) {
    Close();
    if (length == 0) {
        return false;
    }
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<char*>(data);
    size_ = length;
    return true;
}

bool CMappedFile::Sync() const {
    return data_ != nullptr && ::msync(data_, size_, MS_SYNC) == 0;
}

void CMappedFile::Close() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace downloader
