#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

#include "downloader/files/CFilePart.h"
#include "downloader/types/CConfig.h"

namespace downloader {

struct PartsResult {
    int32_t code;
    PartList parts;
};

// Task thread only.
//
// The part-file layout an earlier run left behind ("<output>.qvpart<i>_<task
// id>", a 77-byte header each, see CFilePart): finding the parts of a task,
// and putting them back under their canonical names. New downloads never
// start in this layout: the planner imports what it finds into a segment
// file (plan/CPartImport).
class CPartLayout {
  public:
    // The task's part files, reconciled to the current plan when they do not
    // cover the file without gap or overlap.
    PartList FindParts(const std::string& outputPath);
    // The files whose name and header are a part of the task, as found.
    PartList FindPartFiles(const std::string& outputPath);
    // The parts cover [offset of the first, its total size) back to back.
    bool IsContiguous(PartList parts) const;
    // ConnectionCount parts of totalSize / count bytes, the last taking the
    // remainder (one part when the count is below 1). Nothing on disk.
    PartsResult PlanParts(int64_t totalSize) const;
    // The planned parts, each the found one at its offset or a new empty part,
    // renamed to the canonical names (temporary "-<n>" names where another
    // file holds one).
    PartList ReconcileParts(PartList parts, std::string outputPath);

    void SetTaskId(int64_t taskId) { taskId_ = taskId; }
    void SetConfig(const Poco::SharedPtr<CConfig>& config) { config_ = config; }

  private:
    int64_t taskId_ = 0;
    Poco::SharedPtr<CConfig> config_;
};

}  // namespace downloader
