#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "downloader/files/CFilePart.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/plan/CSegmentLayout.h"
#include "downloader/plan/SourceAgreement.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/IFileSystem.h"

namespace downloader {

// Used by the task's thread only (CFileManager's split).
//
// Moves the part files an earlier run left (the old part layout) into the
// segment layout, once, before the run starts: the segment file is made at
// full size and every part's bytes are copied to its offset, then a ledger
// with one record per part (start = the part's offset, end = offset +
// length, current = offset + the bytes its file holds) is written under a
// staged name, put on disk and renamed to the header's name. Only then may
// the part files go (the caller removes them): until that rename nothing of
// the import counts, and a later start finds the part files and imports
// again.
class CPartImport {
  public:
    // Where one part's bytes land: its record, and the part whose file holds
    // the bytes [record.start, record.current) at kHeaderLength + (start -
    // part offset) (none when the record holds nothing).
    struct Placement {
        SegmentRecord record;
        PartPtr part;
    };

    // The system calls the bytes are written with.
    void SetFileSystem(std::shared_ptr<IFileSystem> fileSystem) {
        fileSystem_ = std::move(fileSystem);
    }

    // Imports the parts (all of the remote file: their total size is
    // remote.size) into the segment file at segmentPath. kResumed with the
    // open header, or kPartImportFailed with GetFailure; a failed import
    // leaves neither a segment file nor a header behind.
    SplitResult Import(const PartList& parts, const std::string& segmentPath, int64_t taskId,
                       const SourceFacts& remote);
    // After a failed Import: what failed, on which path, and why.
    const std::string& GetFailure() const { return failure_; }

    // The records for parts of a file of `size` bytes, held[i] being the data
    // bytes the file of the i-th part holds. Records follow each other from 0
    // to size in offset order, one per part; where parts leave a gap the
    // record below it reaches up to the next part, where they overlap the
    // boundary is where the lower part's bytes end (within the overlap), so
    // that no byte on disk in either part is dropped that the other lacks.
    static std::vector<Placement> Place(const PartList& parts, const std::vector<int64_t>& held,
                                        int64_t size);

  private:
    // The data bytes of each part's file (0 for a part with no file); false
    // with failure_ when one cannot be read.
    bool MeasureParts(const PartList& parts, std::vector<int64_t>& held);
    // Makes the segment file at full size and copies the parts' bytes into
    // it, then syncs it; false with failure_.
    bool WriteSegmentFile(const std::string& path, int64_t size,
                          const std::vector<Placement>& placements);
    // Copies [record.start, record.current) of one part into the open
    // segment file; false with failure_.
    bool CopyPart(int segment, const std::string& segmentPath, const Placement& placement);
    // Writes the ledger of the records under the staged name, with the remote
    // file's validator, and publishes it; false with failure_.
    bool PublishLedger(const HeaderPtr& header, const std::vector<SegmentRecord>& records,
                       const SourceFacts& remote);
    // Removes the segment file and both header names at segmentPath.
    static void RemoveSegmentFiles(const std::string& segmentPath);
    bool Fail(const std::string& what, const std::string& path, int error);

    std::string failure_;
    std::shared_ptr<IFileSystem> fileSystem_ = CPosixFileSystem::Instance();
};

}  // namespace downloader
