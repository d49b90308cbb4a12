#pragma once

#include <Poco/UTFString.h>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "common/CResult.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/writer/CMappedFile.h"

namespace downloader {

// One record as it is stored: [start, end), current (-1: nothing written).
struct SegmentRecord {
    int64_t start;
    int64_t end;
    int64_t current;
};

// Create, CreateStaged, Publish, Open, Close and the setters run on the task's
// thread;
// while the mapping is open the writer thread advances the records through
// the segment objects and CheckComplete reads them, all without a lock.
// AddRecord may run on any thread while the workers run: the record list
// (GetSegments, CheckComplete, AddRecord) takes recordsMutex_.
//
// The segment header file beside a segment file ("<segment file>_header"):
// little-endian, no padding.
//   0     int32   format marker (1)
//   4     int64   task id
//   12    2048    segment file path, 1024 UTF-16LE units, zero-terminated
//   2060  int32   segment count N
//   2064  24 * N  records: start, end (one past the last byte), current (-1:
//                 nothing written)
//   2064 + 24N    spare zero records up to the file's capacity, then one zero
//                 byte. A header made before ranges could be split has none
//                 (its file ends right after the records); Open grows it.
// The file stays mapped read-write while the download runs; the records of
// GetSegments() point into the mapping and must not be used after Close.
//
// Splitting a range (AddRecord, then CFileSegmentInfo::ShrinkEnd of the
// record split) stores, in this order: the new record's start, end and
// current (-1) in the first spare slot, the count, then the old record's end.
// A crash between the count and the shrink leaves two records owning the same
// upper range; Open reconciles such overlaps (ReconcileRecords), so that
// every byte is owned by exactly one record and no record counts a byte it
// did not write.
class CFileSegmentHeader {
  public:
    static constexpr int32_t kPathUnits = 1024;
    static constexpr int64_t kFixedLength = 2064;
    static constexpr int64_t kRecordLength = 24;
    // Record slots a header file holds at least (Create reserves them, Open
    // grows an older header to hold them), so that ranges can be split.
    static constexpr int32_t kReservedRecords = 256;

    static boost::shared_ptr<CFileSegmentHeader> New(const std::string& segmentFilePath,
                                                     int64_t taskId);
    ~CFileSegmentHeader();

    CFileSegmentHeader(const CFileSegmentHeader&) = delete;
    CFileSegmentHeader& operator=(const CFileSegmentHeader&) = delete;

    // 0; -10613 (format marker not 1); -10614 (the file cannot be made or
    // mapped); -10617 (the path does not fit the path field).
    int32_t Create(bool resumeSupported, int64_t taskId, int32_t count, int64_t fileSize);
    // A ledger of these records (at least one), made under the staged name
    // (StagedHeaderName) and mapped, so that it counts only once Publish has
    // given it the header's name. Codes as Create's.
    int32_t CreateStaged(const std::vector<SegmentRecord>& records, bool resumeSupported,
                         int64_t taskId, int64_t fileSize);
    // After CreateStaged: puts the mapped ledger on disk (msync, fsync), then
    // renames it to the header's name and syncs the folder. 0, or
    // kHeaderCreateFailed with GetCreateFailure.
    int32_t Publish();
    // After a failed Create: what failed, on which path, and the system's
    // reason ("cannot create the segment header file P: Permission denied").
    const std::string& GetCreateFailure() const { return createFailure_; }
    // 0; -1007 (missing or cannot be mapped); -10613 (format marker not 1);
    // -10616 (damaged: too short, count not positive or not fitting the file,
    // path without terminator). Nothing is read outside the mapping.
    int32_t Open(bool resumeSupported, int64_t taskId, int32_t count, int64_t fileSize);
    int32_t Close();
    bool IsOpen() const;
    bool Exists();
    // 10608 "Download not complete" or 0 "File Completed".
    common::CResult CheckComplete() const;

    // Segment file path (UTF-8).
    std::string GetPath() const;
    // Path + "_header".
    void SetHeaderPath(const std::string& value);
    std::string GetHeaderPath() const;
    std::vector<SegmentPtr> GetSegments() const;
    // Appends a record [start, end) with nothing written, in the first spare
    // slot: the fields first, then the count (see the store order above).
    // Null when the header is not open or full.
    SegmentPtr AddRecord(int64_t start, int64_t end);
    // Record slots of the open file (used and spare).
    int32_t GetCapacity() const;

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
    // Maps the file of descriptor fd, growing it first to kReservedRecords
    // slots when it holds fewer. False when it cannot be mapped.
    bool MapGrown(int fd, int64_t size);
    // Makes the file at path anew, maps it and stores the fixed fields and
    // the records.
    int32_t MapNew(const std::string& path, const std::vector<SegmentRecord>& records);
    // Keeps the account of a failed Create; kHeaderCreateFailed.
    int32_t FailCreate(const std::string& what, const std::string& path, int error);
    // Makes the records of an interrupted split own disjoint ranges.
    void ReconcileRecords();

    // Task thread only.
    Poco::UTF16String path_;
    std::string headerPath_;
    int32_t segmentCount_ = -1;
    int32_t format_ = 1;
    int64_t taskId_ = 0;
    bool resumeSupported_ = false;
    int64_t fileSize_ = -1;
    std::string validator_;
    mutable common::CMutex recordsMutex_;
    std::vector<SegmentPtr> segments_;
    int32_t capacity_ = 0;
    CMappedFile mapping_;
    std::string createFailure_;
    boost::weak_ptr<CFileSegmentHeader> self_;
};

using HeaderPtr = boost::shared_ptr<CFileSegmentHeader>;

// Checks the bytes of a segment header file before anything is read from
// them: 0 when they hold at least the fixed part, a positive count whose
// records fit, and a terminated path field; else -10616 (kHeaderDamaged).
// On success count receives the segment count. Reads only data[0, size).
int32_t CheckSegmentHeaderBytes(const char* data, std::size_t size, int32_t* count);

}  // namespace downloader
