#pragma once

#include <Poco/Timestamp.h>

#include <string>

#include "common/CResult.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CInfo.h"

namespace downloader {

// Pure functions: any thread.
//
// What a worker reads from its job before it asks for bytes: whether the job
// can be fetched at all, and the URL its requests name.

// Adds kMissingJobData when the job names no URL, no target file or no start
// offset (the segment's start).
common::CResult& ValidateJob(const CInfo& job, common::CResult& result);

// Appends the dl_start_time (`now`, to the second) and thread_id (the
// segment's number and the segment count; 1_1 without a segment) query
// parameters to a request URL; an empty URL stays empty.
std::string DecorateRequestUrl(const std::string& url, const SegmentPtr& segment,
                               const Poco::Timestamp& now);

}  // namespace downloader
