/*
 * Reads a segment header file's records from disk and checks a run's HTTP requests against them.
 * SegmentRecords reads an int32 count at a fixed offset and then that many 24-byte records. It
 * gives nothing while the file is too short or the count is not positive. WrittenInSegmentHeader
 * sums each record's progress from those records. KeptBytesAskedAgain parses each later request's
 * Range and reports it for every record whose written bytes, less the allowed overlap, the request
 * reaches into.
 */
#include "SegmentLedgerFile.h"

#include <cstring>
#include <optional>
#include <utility>

#include "support/TempDir.h"

namespace clitest {
namespace {

// Layout: count (int32) at 2060, then records of start, end, current (int64
// each).
constexpr size_t kCountOffset = 2060;
// Records begin right after the 4-byte count: 2060 + 4 = 2064.
constexpr size_t kRecords = 2064;

// The first and last byte a request's Range asks for; nothing without one.
std::optional<std::pair<int64_t, int64_t>> AskedRange(const std::string& range) {
    const auto dash = range.find('-');
    // Only "bytes=a-b" with an end is taken; a missing header or an open "bytes=a-" gives nothing.
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash + 1 == range.size()) {
        return std::nullopt;
    }
    // Offset 6 skips the "bytes=" prefix checked above.
    return std::make_pair(std::stoll(range.substr(6, dash - 6)),
                          std::stoll(range.substr(dash + 1)));
}

}  // namespace

std::vector<SegmentRecord> SegmentRecords(const std::string& path) {
    const std::string bytes = testsupport::ReadFile(path);
    // A file not yet grown past the count's end is treated as unreadable, not as an error.
    if (bytes.size() < kRecords) {
        return {};
    }
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + kCountOffset, sizeof count);
    // Each record is three int64 values, 24 bytes, so a count of 3 needs at least 2064 + 72 = 2136
    // bytes.
    if (count <= 0 || bytes.size() < kRecords + 24 * static_cast<size_t>(count)) {
        return {};
    }
    std::vector<SegmentRecord> records(static_cast<size_t>(count));
    for (size_t i = 0; i < records.size(); ++i) {
        int64_t fields[3];
        std::memcpy(fields, bytes.data() + kRecords + 24 * i, sizeof fields);
        records[i] = {fields[0], fields[1], fields[2]};
    }
    return records;
}

int64_t WrittenInSegmentHeader(const std::string& path) {
    const std::vector<SegmentRecord> records = SegmentRecords(path);
    if (records.empty()) {
        return -1;
    }
    int64_t written = 0;
    for (const SegmentRecord& record : records) {
        // A record still at -1 adds nothing: records {0, 100, 40} and {100, 200, -1} give 40.
        written += record.current != -1 ? record.current - record.start : 0;
    }
    return written;
}

std::vector<std::string> KeptBytesAskedAgain(
    const std::vector<SegmentRecord>& kept,
    const std::vector<testsupport::HttpPeer::Request>& asked, std::size_t from, int64_t overlap) {
    std::vector<std::string> again;
    for (std::size_t i = from; i < asked.size(); ++i) {
        const std::string range = asked[i].Header("Range");
        const auto bytes = AskedRange(range);
        // The probe's two-byte request is skipped even though it overlaps the first record.
        if (!bytes || range == "bytes=0-1") {
            continue;
        }
        for (const SegmentRecord& record : kept) {
            // A record at start 1000, current 5000 with overlap 1024 flags a request starting at
            // 3975 or below, not one starting at 3976.
            if (record.current != -1 && bytes->first < record.current - overlap &&
                bytes->second >= record.start) {
                again.push_back(range + " asks again for kept bytes of [" +
                                std::to_string(record.start) + ", " +
                                std::to_string(record.current) + ")");
            }
        }
    }
    return again;
}

}  // namespace clitest
