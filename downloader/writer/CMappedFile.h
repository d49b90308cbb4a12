#pragma once

#include <cstddef>

namespace downloader {

// Used by one thread at a time (its owner). A shared read-write mapping of
// an open file: the owner opens the file its own way (never by following a
// link) and maps the descriptor, which may be closed afterwards.
class CMappedFile {
  public:
    CMappedFile() = default;
    ~CMappedFile() { Close(); }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Maps the first `length` bytes of the file; false when it cannot.
    bool Map(int fd, std::size_t length);
    void Close();
    // Writes the mapped bytes to the file and waits for the disk: false when
    // it cannot (errno tells why).
    bool Sync() const;
    bool IsOpen() const { return data_ != nullptr; }
    char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace downloader
