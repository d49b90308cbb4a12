#pragma once

#include <Poco/UTFString.h>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CResult.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/writer/CMappedFile.h"

namespace downloader {

// Create, Open, Close, AttachParts and the setters run on the task's thread;
// while the mapping is open the writer thread advances the records through
// the segment objects and CheckComplete reads them, all without a lock.
//
// The segment header file beside a segment file ("<segment file>_header"):
// little-endian, no padding.
//   0     int32   format marker (1)
//   4     int64   task id
//   12    2048    segment file path, 1024 UTF-16LE units, zero-terminated
//   2060  int32   segment count N
//   2064  24 * N  records: start, end (one past the last byte), current (-1:
//                 nothing written)
//   2064 + 24N    one zero byte, not mapped
// The file stays mapped read-write while the download runs; the records of
// GetSegments() point into the mapping and must not be used after Close.
class CFileSegmentHeader {
  public:
    static constexpr int32_t kPathUnits = 1024;
    static constexpr int64_t kFixedLength = 2064;
    static constexpr int64_t kRecordLength = 24;

    static boost::shared_ptr<CFileSegmentHeader> New(const std::string& segmentFilePath,
                                                     int64_t taskId);
    ~CFileSegmentHeader();

    CFileSegmentHeader(const CFileSegmentHeader&) = delete;
    CFileSegmentHeader& operator=(const CFileSegmentHeader&) = delete;

    // 0; -10613 (format marker not 1); -10614 (the file cannot be made or
    // mapped); -10617 (the path does not fit the path field).
    int32_t Create(bool resumeSupported, int64_t taskId, int32_t count, int64_t fileSize);
    // 0; -1007 (missing or cannot be mapped); -10613 (format marker not 1);
    // -10616 (damaged: too short, count not positive or not fitting the file,
    // path without terminator). Nothing is read outside the mapping.
    int32_t Open(bool resumeSupported, int64_t taskId, int32_t count, int64_t fileSize);
    int32_t Close();
    bool IsOpen() const;
    bool Exists();
    // 10608 "Download not complete" or 0 "File Completed".
    common::CResult CheckComplete() const;
    // Part mode: one record per part, in list order. 0.
    int32_t AttachParts(const PartList& parts);

    // Segment file path (UTF-8).
    std::string GetPath() const;
    // Path + "_header".
    void SetHeaderPath(const std::string& value);
    std::string GetHeaderPath() const;
    std::vector<SegmentPtr> GetSegments() const;

    void SetSegmentCount(const int32_t& value);
    int32_t GetSegmentCount() const;
    void SetTaskId(const int64_t& value);
    int64_t GetTaskId() const;
    void SetFormat(const int32_t& value);
    int32_t GetFormat() const;
    void SetFileSize(const int64_t& value);
    int64_t GetFileSize() const;
    void SetResumeSupported(const bool& value);
    bool IsResumeSupported() const;
    void SetPartMode(const bool& value);
    bool IsPartMode() const;

    // The server's validator of the file being downloaded (ETag or
    // Last-Modified), so that a resumed run can tell whether the file changed.
    // It lives in the path field behind the path's terminator, where readers
    // of the format find nothing of meaning: "V:", the text, a zero unit.
    // SetValidator writes it into the open mapping (nothing is stored when it
    // does not fit); Open reads it back. Empty when none is stored.
    void SetValidator(const std::string& value);
    std::string GetValidator() const { return validator_; }

  private:
    CFileSegmentHeader(const std::string& segmentFilePath, int64_t taskId);
    void SetSelf(const boost::shared_ptr<CFileSegmentHeader>& self);
    void BuildHeaderPath();
    void StoreArguments(bool resumeSupported, int64_t taskId, int32_t count, int64_t fileSize);
    void BuildSegments();
    static std::string ReadValidator(const char* data, std::size_t first);

    // Task thread only.
    Poco::UTF16String path_;
    std::string headerPath_;
    int32_t segmentCount_ = -1;
    int32_t format_ = 1;
    int64_t taskId_ = 0;
    bool resumeSupported_ = false;
    int64_t fileSize_ = -1;
    bool partMode_ = false;
    std::string validator_;
    std::vector<SegmentPtr> segments_;
    PartList parts_;
    CMappedFile mapping_;
    boost::weak_ptr<CFileSegmentHeader> self_;
};

using HeaderPtr = boost::shared_ptr<CFileSegmentHeader>;

// Checks the bytes of a segment header file before anything is read from
// them: 0 when they hold at least the fixed part, a positive count whose
// records fit, and a terminated path field; else -10616 (kHeaderDamaged).
// On success count receives the segment count. Reads only data[0, size).
int32_t CheckSegmentHeaderBytes(const char* data, std::size_t size, int32_t* count);

}  // namespace downloader
