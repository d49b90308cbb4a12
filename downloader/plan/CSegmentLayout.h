#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/plan/SourceAgreement.h"

namespace downloader {

struct SplitResult {
    int32_t code;
    HeaderPtr header;
};

// Used by the task's thread only (CFileManager's split).
//
// The segment mode's files of one output: the segment file
// "<output>.qvsegment_<id>", allocated at full size, and its segment header
// file "<segment file>_header". An earlier run's header is resumed while it
// still describes the remote file; else both files are made anew.
class CSegmentLayout {
  public:
    // Lays out the segment file at segmentPath for the remote file: `count`
    // segments when a new split is made. Codes: 0 new split, 10615 resumed,
    // or a failure (-5, the header's code).
    SplitResult Layout(const std::string& segmentPath, int64_t taskId, int32_t count,
                       const SourceFacts& remote);
    // After Layout: the segment file's header (the result's, except after a
    // split that failed at once).
    const HeaderPtr& GetHeader() const { return header_; }
    // After Layout: what failed making the files, for people; else empty.
    const std::string& GetFailure() const { return failure_; }
    // After Layout: a damaged header of an earlier run that was set aside,
    // for the user; else empty.
    const std::string& GetWarning() const { return warning_; }

  private:
    // Opens the earlier run's header: the code to end the layout with
    // (resumed, or what failed opening it), or none when its files were
    // removed and a new split follows.
    std::optional<int32_t> Reopen(const HeaderPtr& header, int64_t taskId, int32_t count,
                                  const SourceFacts& remote);
    // Whether an opened header describes a file of `size` bytes.
    static bool Describes(const HeaderPtr& header, int64_t size);
    // Moves back every segment whose recorded progress lies beyond the end
    // of the segment file as it is on disk now.
    static void RewindPastFileEnd(const HeaderPtr& header);
    static void DeleteSegmentFiles(const HeaderPtr& header);
    // Makes the segment file and reserves its size: empty, else what failed
    // on which path and the system's reason.
    static std::string PreAllocate(const HeaderPtr& header);

    HeaderPtr header_;
    std::string failure_;
    std::string warning_;
};

}  // namespace downloader
