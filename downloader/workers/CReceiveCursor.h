#pragma once

#include <cstdint>
#include <istream>

#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/IRangeLease.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {

// The worker's thread only: one attempt's receive loop owns it.
//
// What one attempt's receive loop works on: the record, where the attempt
// stands in it and in the answer being read, and the request being filled;
// with the arithmetic over them (where reads stop, where a body ends, a
// take-over, the largest file, the speed window). It reads the record's end,
// never writes the record.
class CReceiveCursor {
  public:
    SegmentPtr segment;
    uint64_t token = 0;
    LeasePtr lease;           // the worker's hold on the record (null: none)
    int64_t start = 0;        // the record's start in the file
    int64_t end = -1;         // the record's end when the attempt began (-1: open)
    int64_t base = 0;         // where the record begins in the remote file
    int64_t maxFileSize = 0;  // the largest file allowed (0: no bound)
    // Inside the record: the next byte to read, and the record's length
    // (-1: unknown; a take-over shortens it).
    int64_t position = 0;
    int64_t length = -1;
    // Where the answer being read began and where its body ends (-1:
    // unknown). Only a body read to its end leaves the connection ready for
    // another request.
    int64_t pieceStart = 0;
    int64_t bodyEnd = -1;
    std::istream* stream = nullptr;
    // The request being filled: `filled` bytes, from record offset
    // position - filled.
    WriteRequestPtr current;
    int64_t filled = 0;
    // The speed window, and when this turn of the loop began.
    int64_t windowBytes = 0;
    int64_t windowMicros = 0;
    int64_t turnStart = 0;
    // The loop found every byte of the record on disk.
    bool allWritten = false;

    // Where reads stop, inside the record: the segment's end or the body's,
    // whichever is known and comes first (-1: neither is known).
    int64_t StopAt() const;
    // What the next read may ask for: the room left in a request of
    // `requestSize` bytes, no further than StopAt.
    int64_t Wanted(int64_t requestSize) const;
    // Where the body that began at pieceStart ends: the length the server
    // announced (negative: none), else the end the request asked for
    // (negative: none), else the record's end.
    int64_t BodyEnd(int64_t announced, int64_t askedEnd) const;
    // Every byte of the record has been read.
    bool RecordRead() const { return length >= 0 && position >= length; }
    // Every byte of the body being read has been read, before the record's
    // end: the next piece is due.
    bool BodyRead() const { return length >= 0 && bodyEnd >= 0 && position >= bodyEnd; }
    // Another connection took over the rest of this record from at most
    // here (see CDownloader::CutAnswer).
    bool TakenOver() const;
    // Another connection may have taken over the upper part of the range:
    // the length becomes the record's as it is now when that is shorter.
    void FollowTakeOver();
    // A read of `n` more bytes runs past the largest file allowed.
    bool PastLargestFile(int64_t n) const;
    // The share of the record read, in percent; false when the length is
    // not known (or the position past it).
    bool Percent(double& percent) const;
    // Counts `n` bytes read at `now` (microseconds): the request's and the
    // position's, and the speed window's since turnStart. True, with the
    // window's speed in KiB/s, when the window reached a second (it starts
    // again).
    bool Count(int64_t n, int64_t now, double& speed);
};

}  // namespace downloader
