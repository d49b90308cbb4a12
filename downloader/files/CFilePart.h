#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <list>
#include <string>

namespace downloader {

// Not locked: the planning thread fills a part; afterwards workers, writers and
// the merger only read it (header values do not change after planning).
//
// The in-memory description of one part file: its path, the four values of
// its 77-byte text header and two flags. Reads and writes the header only;
// the segment bytes behind it belong to the file writer.
//
// Header layout (ASCII, no terminator): "ffs" "st" <total size, 19> "os"
// <offset, 19> "clt" <length, 19> "tid" <task id, 4> "ffe". Numbers are
// zero-padded decimals; a negative or over-wide number is still written but
// never read back, so such a part is never resumed.
class CFilePart {
  public:
    static constexpr int64_t kHeaderLength = 77;

    // taskIdFilter: the task id stored in the part and, when read is true,
    // the filter of the header read that happens at once (negative: any id).
    // Throws Poco::FileException when read is true and the file cannot be
    // opened (also when it is a link or another user's file).
    CFilePart(const std::string& path, int64_t taskIdFilter, bool read);
    ~CFilePart() = default;

    // 0, or -1002 ("Failed to read file" logged) when the header does not
    // match; the values then keep what they had. Throws when the file cannot
    // be opened.
    int32_t ReadHeader();
    // ReadHeader without the log line: whether the header matched.
    bool TryReadHeader();
    // Puts the header in front of whatever the file holds (creating it when
    // missing); never through a link or into another user's file. 0, or
    // kWriteFailed.
    int32_t WriteHeader();

    void SetTotalSize(const int64_t& value) { totalSize_ = value; }
    int64_t GetTotalSize() const { return totalSize_; }
    void SetTaskId(const int64_t& value) { taskId_ = value; }
    int64_t GetTaskId() const { return taskId_; }
    void SetOffset(const int64_t& value) { offset_ = value; }
    int64_t GetOffset() const { return offset_; }
    void SetLength(const int64_t& value) { length_ = value; }
    int64_t GetLength() const { return length_; }
    void SetPath(const std::string& value) { path_ = value; }
    std::string GetPath() const { return path_; }
    void SetResumable(const bool& value) { resumable_ = value; }
    bool GetResumable() const { return resumable_; }

    // Ordering by offset (signed comparison), for sorting lists of parts.
    bool IsBefore(const CFilePart& other) const { return offset_ < other.offset_; }

    int64_t GetHeaderLength() const { return headerLength_; }
    bool IsHeaderValid() const { return headerValid_; }

    // The header text for the current values (77 bytes unless a value is
    // negative or too wide).
    std::string FormatHeader() const;

  private:
    int64_t headerLength_ = kHeaderLength;
    int64_t totalSize_ = 0;
    int64_t taskId_ = 0;
    int64_t offset_ = 0;
    int64_t length_ = 0;
    std::string path_;
    bool headerValid_ = false;
    bool resumable_ = false;
};

using PartPtr = Poco::SharedPtr<CFilePart>;
using PartList = std::list<PartPtr>;

}  // namespace downloader
