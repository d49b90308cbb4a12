/*
 * Checks that a job can be fetched and builds the URL its requests use, with a start time and
 * segment number appended as query parameters.
 */
#include "downloader/workers/WorkerJob.h"

#include <Poco/DateTimeFormatter.h>

#include <cstdint>

#include "common/ResultCodes.h"

namespace downloader {

common::CResult& ValidateJob(const CInfo& job, common::CResult& result) {
    const SegmentPtr segment = job.GetSegment();
    // Only the first missing item is recorded, checked in the order URL, target path, then a
    // non-negative start.
    if (job.GetUrl().empty()) {
        result.AddError(common::kMissingJobData, "Failed to get download Url from INFO");
    } else if (!segment || segment->GetTargetPath().empty()) {
        result.AddError(common::kMissingJobData, "Failed to get Part File Name from FilePart");
    } else if (segment->GetStart() < 0) {
        result.AddError(common::kMissingJobData, "Failed to get Start Offset from FilePart");
    }
    return result;
}

std::string DecorateRequestUrl(const std::string& url, const SegmentPtr& segment,
                               const Poco::Timestamp& now) {
    if (url.empty()) {
        return url;
    }
    // The index is zero-based, so index 2 of 4 segments gives thread_id=3_4.
    const int32_t number = segment ? segment->GetIndex() + 1 : 1;
    const int32_t count = segment ? segment->GetSegmentCount() : 1;
    const std::string time = Poco::DateTimeFormatter::format(now, "%Y%m%d_%H%M%S");
    const std::string id = std::to_string(number) + "_" + std::to_string(count);
    // A URL that already carries a query gets '&' instead of '?'.
    const char* separator = url.find('?') == std::string::npos ? "?" : "&";
    return url + separator + "dl_start_time=" + time + "&thread_id=" + id;
}

}  // namespace downloader
