/*
 * Decides whether a run's records are fully written and orders them for the first workers.
 */
#include "downloader/task/RecordChecks.h"

#include <Poco/Logger.h>

#include <string>

#include "common/ResultCodes.h"

namespace downloader {

bool RecordWritten(const CFileSegmentInfo& record) {
    const int64_t start = record.GetStart();
    const int64_t end = record.GetEnd();
    // An unknown end (-1) or an empty or inverted range counts as written: start 100, end 100 is
    // true whatever the current position.
    if (end < 0 || end <= start) {
        return true;
    }
    return record.GetCurrent() >= end;
}

int32_t CheckRecordsWritten(const std::vector<SegmentPtr>& records) {
    if (records.empty()) {
        return common::kNotComplete;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const SegmentPtr& record = records[i];
        // A null record fails the check but logs nothing, since it has no range to print.
        if (record && RecordWritten(*record)) {
            continue;
        }
        if (record) {
            Poco::Logger::root().error(
                "Range " + std::to_string(i) + " (" + std::to_string(record->GetStart()) + " to " +
                std::to_string(record->GetEnd()) + ") is written only up to " +
                std::to_string(record->GetCurrent()));
        }
        return common::kNotComplete;
    }
    return common::kSuccess;
}

std::vector<uint64_t> FirstTakeOrder(const std::vector<SegmentPtr>& records) {
    std::vector<uint64_t> order;
    for (size_t i = 0; i < records.size(); ++i) {
        // Two passes keep each group in index order: records 0 to 3 with only record 2 written
        // give 0, 1, 3, 2.
        if (!RecordWritten(*records[i])) {
            order.push_back(i);
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (RecordWritten(*records[i])) {
            order.push_back(i);
        }
    }
    return order;
}

}  // namespace downloader
