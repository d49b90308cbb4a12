#include "downloader/workers/CReceiveCursor.h"

namespace downloader {

int64_t CReceiveCursor::StopAt() const {
    // Reads go no further than the segment's end and the body's.
    if (length < 0 || (bodyEnd >= 0 && bodyEnd < length)) {
        return bodyEnd;
    }
    return length;
}

int64_t CReceiveCursor::Wanted(int64_t requestSize) const {
    int64_t wanted = requestSize - filled;
    const int64_t stop = StopAt();
    if (stop >= 0 && stop - position < wanted) {
        wanted = stop - position;
    }
    return wanted;
}

int64_t CReceiveCursor::BodyEnd(int64_t announced, int64_t askedEnd) const {
    if (announced >= 0) {
        return pieceStart + announced;
    }
    return askedEnd >= 0 ? askedEnd : length;
}

bool CReceiveCursor::TakenOver() const {
    // A read that then fails or ends, or a next piece that cannot be asked,
    // is the end of the record, not a fault.
    return end >= 0 && segment->GetEnd() - start <= position;
}

void CReceiveCursor::FollowTakeOver() {
    // The loop stops at the record's end as it is now.
    if (end >= 0 && segment->GetEnd() - start < length) {
        length = segment->GetEnd() - start;
    }
}

bool CReceiveCursor::PastLargestFile(int64_t n) const {
    return maxFileSize > 0 && start + position + n > maxFileSize;
}

bool CReceiveCursor::Percent(double& percent) const {
    if (length > 0 && position <= length) {
        percent = static_cast<double>(position) / static_cast<double>(length) * 100.0;
        return true;
    }
    return false;
}

bool CReceiveCursor::Count(int64_t n, int64_t now, double& speed) {
    filled += n;
    position += n;
    windowBytes += n;
    windowMicros += now - turnStart;
    if (windowMicros < 1000000) {
        return false;
    }
    speed = static_cast<double>(windowBytes) / (static_cast<double>(windowMicros) / 1000000.0) *
            0.0009765625 * 1.1;
    windowBytes = 0;
    windowMicros = 0;
    return true;
}

}  // namespace downloader
