#pragma once

#include <cstdint>
#include <vector>

#include "downloader/files/CFileSegmentInfo.h"

namespace downloader {

// Plain functions over a run's records, on whichever thread holds them.

// A record holds every byte of its range once its written position has
// reached its end. One of unknown length (end -1) ends with its stream; one
// of length 0 has nothing to hold.
bool RecordWritten(const CFileSegmentInfo& record);

// common::kSuccess when every record is written to its end; else
// common::kNotComplete, with the first record that is not (and how far it
// is written) logged as an error. No records: kNotComplete.
int32_t CheckRecordsWritten(const std::vector<SegmentPtr>& records);

// The order in which a run's first workers take the records: the records
// that lack bytes first, then the others.
std::vector<uint64_t> FirstTakeOrder(const std::vector<SegmentPtr>& records);

}  // namespace downloader
