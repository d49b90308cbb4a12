#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>

#include "common/CResult.h"

namespace downloader {

class CFileSegmentHeader;

// Positions are read and written atomically from any thread; only the file
// writer's thread advances them, workers and the task read them, the planner
// sets them before the workers start.
//
// The live record of one segment. Its three positions (start, end, current)
// are 64-bit cells: the record's cells in the mapped segment header file (so
// every advance is persisted). Current -1 means "not started" and is read as start.
//
// Invariant: current only moves over bytes that were written contiguously from
// it, so a resume never skips a byte that is not on disk.
class CFileSegmentInfo {
  public:
    // Segment mode: record points at the segment's 24 bytes in the mapping
    // (start at 0, end at 8, current at 16).
    CFileSegmentInfo(boost::weak_ptr<CFileSegmentHeader> owner, int32_t index, char* record);
    ~CFileSegmentInfo();

    CFileSegmentInfo(const CFileSegmentInfo&) = delete;
    CFileSegmentInfo& operator=(const CFileSegmentInfo&) = delete;

    // A write of n bytes at file position `offset` has completed. Current moves
    // to min(offset + n, end) only when offset <= current (current -1 read as
    // start) and offset + n > current. Returns whether current moved. Never
    // claims bytes not written.
    bool Advance(int64_t offset, int64_t n);
    // Moves current down to `position` (never up); used by the receive loop's
    // resume overlap.
    void RewindTo(int64_t position);
    // Moves end down to `end` (never up, never below current or start): the
    // upper part of the range went to another record. Returns the end now.
    int64_t ShrinkEnd(int64_t end);
    // Loader only: moves start up (reconciling an interrupted split).
    void SetStart(int64_t value);

    int64_t GetStart() const;
    int64_t GetEnd() const;
    // Raw value (-1 = not started).
    int64_t GetCurrent() const;
    // Planner only (e.g. restart from -1).
    void SetCurrent(int64_t value);
    // 0 when current == -1, else current - start.
    int64_t GetDone() const;
    // Owner open and current >= end.
    bool IsComplete() const;
    // The owner's GetPath() (the segment file).
    std::string GetTargetPath() const;

    void SetIndex(const int32_t& value);
    int32_t GetIndex() const;

    // Owner pass-throughs.
    int32_t GetSegmentCount() const;
    bool IsResumeSupported() const;
    std::string GetHeaderPath() const;
    common::CResult CheckComplete() const;
    boost::shared_ptr<CFileSegmentHeader> GetOwner() const;

  private:
    static int64_t Load(const int64_t* cell);
    static void Store(int64_t* cell, int64_t value);

    // Constant after construction (planning thread).
    [[maybe_unused]] char* record_ = nullptr;
    int64_t* start_ = nullptr;
    int64_t* end_ = nullptr;
    int64_t* current_ = nullptr;
    int32_t index_ = 0;
    boost::weak_ptr<CFileSegmentHeader> owner_;
};

using SegmentPtr = boost::shared_ptr<CFileSegmentInfo>;

}  // namespace downloader
