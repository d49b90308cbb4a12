#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "downloader/types/IRangeLease.h"

namespace downloader {

class CRangeBoard;

// Claim, Received and Rewind on the holding worker's thread; Reached and
// ReachedAt on any thread (the board reads them under its lock).
//
// A worker's hold on one record of the run's board (see IRangeLease). The
// board makes one each time it gives a record to a worker and keeps it by
// token; Claim and Rewind go to the board, which acts only while this is
// still the record's lease (checked under its lock): a lease the board has
// replaced or forgotten (another worker took the record, a new run began)
// changes nothing. Received is kept here, in two atomics, for the board to
// read when it decides a split or a take-over.
class CRangeLease final : public IRangeLease {
  public:
    // The board outlives every lease it makes (the run's workers end before
    // their task). `nowMicros` on the board's clock: the connection counts
    // as quiet from then until its first report.
    CRangeLease(CRangeBoard& board, uint64_t token, int64_t nowMicros);

    int64_t Claim(int64_t from, int64_t wanted) override;
    void Received(int64_t reached) override;
    void Rewind(int64_t from) override;

    // Received, at `atMicros` on the board's clock.
    void ReceivedAt(int64_t reached, int64_t atMicros);
    uint64_t Token() const { return token_; }
    // The last offset reported (-1: none yet) and when it was reported.
    int64_t Reached() const { return reached_.load(std::memory_order_acquire); }
    int64_t ReachedAt() const { return reachedAt_.load(std::memory_order_acquire); }

  private:
    CRangeBoard& board_;
    const uint64_t token_;
    std::atomic<int64_t> reached_{-1};
    std::atomic<int64_t> reachedAt_;
};

using RangeLeasePtr = std::shared_ptr<CRangeLease>;

}  // namespace downloader
