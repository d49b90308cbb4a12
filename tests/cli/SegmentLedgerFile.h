#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/HttpPeer.h"

namespace clitest {

// One record of a segment header file: its range and how far it is written
// (-1: nothing yet).
struct SegmentRecord {
    int64_t start = 0;
    int64_t end = 0;
    int64_t current = -1;
};

// The records of a segment header file, empty while it cannot be read.
std::vector<SegmentRecord> SegmentRecords(const std::string& path);

// Bytes the segment header file records as written (sum over its records
// of current - start), or -1 when it cannot be read yet.
int64_t WrittenInSegmentHeader(const std::string& path);

// The requests from the index'th on that ask again for bytes the records
// had kept (all but the last `overlap` bytes before each resume point, which
// a resumed connection asks again on purpose), one line each; the probe's
// "bytes=0-1" is not counted.
std::vector<std::string> KeptBytesAskedAgain(
    const std::vector<SegmentRecord>& kept,
    const std::vector<testsupport::HttpPeer::Request>& asked, std::size_t from, int64_t overlap);

}  // namespace clitest
