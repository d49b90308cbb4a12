#pragma once

#include <boost/weak_ptr.hpp>

#include <cstdint>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"

namespace testsupport {

// A segment record in memory of its own, no header owning it: its three
// cells (start, end, current) where a segment header keeps them in its
// mapping. Current -1 is "not started".
inline downloader::SegmentPtr MemoryRecord(int64_t start, int64_t end, int64_t current) {
    auto* cells = new int64_t[3]{start, end, current};
    return downloader::SegmentPtr(
        new downloader::CFileSegmentInfo(boost::weak_ptr<downloader::CFileSegmentHeader>(), 0,
                                         reinterpret_cast<char*>(cells)),
        [cells](downloader::CFileSegmentInfo* record) {
            delete record;
            delete[] cells;
        });
}

}  // namespace testsupport
