#include "downloader/task/CRangeLease.h"

#include "downloader/task/CRangeBoard.h"

namespace downloader {

CRangeLease::CRangeLease(CRangeBoard& board, uint64_t token, int64_t nowMicros)
    : board_(board), token_(token), reachedAt_(nowMicros) {}

int64_t CRangeLease::Claim(int64_t from, int64_t wanted) {
    return board_.Claim(*this, from, wanted);
}

void CRangeLease::Received(int64_t reached) {
    ReceivedAt(reached, board_.Now());
}

void CRangeLease::ReceivedAt(int64_t reached, int64_t atMicros) {
    // The time first: a reader that sees the new offset sees its time too.
    reachedAt_.store(atMicros, std::memory_order_release);
    reached_.store(reached, std::memory_order_release);
}

void CRangeLease::Rewind(int64_t from) {
    board_.Rewind(*this, from);
}

}  // namespace downloader
