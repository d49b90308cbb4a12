#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/task/CRangeLease.h"
#include "downloader/writer/IFileWriterListener.h"

namespace downloader {

// Every method takes the board's own lock: the task calls it under its lock
// from the workers' threads, the workers' leases call Claim and Rewind
// without it, the writers' threads advance records through it (the board is
// the run's writers' listener).
//
// The run's ranges and who fetches them. A write token is a record's index
// here. A record is owned by one worker at a time or by none (its worker was
// refused or has not been given one yet); a record whose worker received all
// of it is not given out again. A worker holds the record it owns through a
// lease (CRangeLease) made when the record is given to it: it claims each
// request's end, reports how far its answer has come and rewinds where an
// attempt begins through the lease, and the board acts only for the
// record's present lease. A worker whose range is done takes,
// in this order: a record nobody owns that still lacks bytes, else the upper
// half of the largest range still being fetched when more than the minimum
// split is left of it (a new record; the old one's end moves down to where
// the new one starts). Advance and the split take the same lock, so the old
// record never counts a byte past its new end and the split point is never
// below what it has written.
//
// Requests in pieces: a worker asks its lease (Claim) before each request
// how far it may ask; the board notes that end, and a split takes bytes
// nobody has asked for yet, so no answer on the wire is cut. Only when no
// such bytes are left worth a split does a worker take over the largest part
// asked for but not yet received of an answer that has stalled
// (kStalledMicros), when it is at least kTakeOverMin: all of it, from where
// its worker has received up to, whose answer is then cut (Grant::cut; the
// task ends that connection). At that point every other connection has run
// out of work, so the stalled answer (a server that holds the rest of a
// large answer until its next second) would make the tail alone. A worker whose own answer was cut
// takes no answer over in turn, and a record made by a take-over is not taken over again, so
// connections never take one range from each other back and forth.
class CRangeBoard : public IFileWriterListener {
  public:
    // Microseconds of a steady clock.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyMicros();

    explicit CRangeBoard(Clock clock = SteadyMicros);
    CRangeBoard(const CRangeBoard&) = delete;
    CRangeBoard& operator=(const CRangeBoard&) = delete;
    int64_t Now() const { return clock_(); }

    struct Grant {
        uint64_t token = 0;
        SegmentPtr segment;
        // The taker's hold on it.
        RangeLeasePtr lease;
        // The record whose answer was cut for this grant, when one was.
        bool cut = false;
        uint64_t cutToken = 0;
    };
    // Less than this left of an answer is not worth a request of its own.
    static constexpr int64_t kTakeOverMin = 16 * 1024;
    // An answer whose connection brought nothing for this long has stalled;
    // one still flowing is left to finish (asking its rest again would only
    // throw away what is on the way).
    static constexpr int64_t kStalledMicros = 5000;
    // An answer that has brought no byte yet (of its record, or since its
    // request began) stalls only after this long: until its first byte it
    // waits for a round trip, and asking again elsewhere would wait for one
    // too. (Each connection's first request asks for its whole record, so a
    // fast connection may be done before a slower one's answer has begun.)
    static constexpr int64_t kStalledFirstMicros = 1000 * 1000;

    // The first write of the run that failed (code 0: none), with the
    // writer's account (what, which path, the system's reason).
    struct WriteFailure {
        int32_t code = 0;
        std::string message;
    };

    // Makes the record [start, end) in the run's ledger and answers it; null
    // when the ledger takes no more.
    using RecordMaker = std::function<SegmentPtr(int64_t start, int64_t end)>;
    // Records by token; splitting only with a maker of records and a positive
    // minimum. A new run: no write has failed yet, no lease is kept.
    void Reset(RecordMaker addRecord, const std::vector<SegmentPtr>& records, int64_t minSplit)
        EXCLUDES(mutex_);
    // The same, adding records to `header` (null: no splitting).
    void Reset(const HeaderPtr& header, const std::vector<SegmentPtr>& records, int64_t minSplit)
        EXCLUDES(mutex_);
    void Clear() EXCLUDES(mutex_);
    // The writer wrote n bytes at offset for token's record.
    void Advance(uint64_t token, int64_t offset, int64_t n) EXCLUDES(mutex_);
    // IFileWriterListener, on a writer's thread: a completed write advances
    // its record; the first failure is kept (WriteFailed).
    void OnWritten(uint64_t token, int64_t offset, int64_t length) override EXCLUDES(mutex_);
    void OnWriterFinished() override {}
    void OnWriterError(int32_t code, const std::string& message) override EXCLUDES(mutex_);
    WriteFailure WriteFailed() const EXCLUDES(mutex_);
    // Whether the run's bytes are all on disk: the first failed write's code,
    // else common::kSuccess when every record is written to its end, else
    // common::kNotComplete (see CheckRecordsWritten).
    int32_t CheckComplete() const EXCLUDES(mutex_);
    // The holder of `lease` fetches its record again from file offset
    // `from`: the record's written position moves down to it (never up).
    // Nothing when the lease is no longer the record's.
    void Rewind(const CRangeLease& lease, int64_t from) EXCLUDES(mutex_);
    // A worker owns token's record from now: its lease (a new one).
    RangeLeasePtr Own(uint64_t token) EXCLUDES(mutex_);
    // The record's worker gave it up; what it lacks goes to the next taker.
    // Its lease stays the record's until then (see TakeIfFree).
    void Release(uint64_t token) EXCLUDES(mutex_);
    // True when a record still lacks bytes and nobody owns it.
    bool HasUnowned() const EXCLUDES(mutex_);
    // Owns token's record again for the worker that released it, when it
    // still lacks bytes and nobody took it meanwhile: the lease that worker
    // holds. Null otherwise.
    RangeLeasePtr TakeIfFree(uint64_t token) EXCLUDES(mutex_);
    // The owner of `done` finished it; a next range for it (see above).
    bool Next(uint64_t done, Grant& grant) EXCLUDES(mutex_);
    // After Next found nothing for the owner of `done`: microseconds until an
    // answer on its way that would be worth taking over has brought nothing
    // for kStalledMicros, should it stall; 0 when there is none (or `done`'s
    // own answer was cut).
    int64_t TakeOverWait(uint64_t done) const EXCLUDES(mutex_);
    // The holder of `lease` asks for `wanted` bytes from file offset `from`:
    // answers the end of that request (at most the record's end, at least
    // `from`; no more than the asking worker's share of the bytes not on
    // disk yet (over the workers that own records), but at least the minimum
    // split) and keeps the record's splits at or above it. -1 when the board
    // does not split (no header, splitting off), knows no such record or the
    // lease is no longer the record's: the request goes to the record's end.
    int64_t Claim(const CRangeLease& lease, int64_t from, int64_t wanted) EXCLUDES(mutex_);
    std::vector<SegmentPtr> Records() const EXCLUDES(mutex_);
    // Bytes on disk over every record.
    int64_t Written() const EXCLUDES(mutex_);
    // Bytes on disk or received by the records' workers and still on their
    // way to the disk, over every record (each counted up to its end).
    int64_t Received() const EXCLUDES(mutex_);

  private:
    static bool Lacks(const CFileSegmentInfo& record);
    bool Holds(const CRangeLease& lease) const REQUIRES(mutex_);
    RangeLeasePtr NewLease(size_t token) REQUIRES(mutex_);
    bool TakeUnowned(Grant& grant) REQUIRES(mutex_);
    bool Split(bool mayCut, Grant& grant) REQUIRES(mutex_);
    // Record i's worker: received up to (written, or further when it says
    // so), the rest of its last request still on the way, and how long its
    // connection has brought nothing (-1: unknown).
    struct Fetch {
        int64_t received = 0;
        int64_t inFlight = 0;
        int64_t quietMicros = -1;
        // How long it must be quiet to count as stalled.
        int64_t stallMicros = kStalledMicros;
    };
    Fetch FetchOf(size_t i, int64_t now) const REQUIRES(mutex_);

    const Clock clock_;
    mutable common::CMutex mutex_;
    RecordMaker addRecord_ GUARDED_BY(mutex_);
    std::vector<SegmentPtr> records_ GUARDED_BY(mutex_);
    // Free: nobody fetches it (not given out yet, or given up). Owned: a
    // worker fetches it. Received: its worker has every byte of it, some may
    // still be on the way to the disk; it is not given out again.
    enum class Owner { Free, Owned, Received };
    std::vector<Owner> owners_ GUARDED_BY(mutex_);
    // By token: the lease of the worker that owns (or last owned) it.
    std::vector<RangeLeasePtr> leases_ GUARDED_BY(mutex_);
    int64_t minSplit_ GUARDED_BY(mutex_) = 0;
    // By token: the end of the last request its owner made (a file offset;
    // 0 when none is outstanding), and where that request began.
    std::vector<int64_t> asked_ GUARDED_BY(mutex_);
    std::vector<int64_t> askedFrom_ GUARDED_BY(mutex_);
    // By token: its answer was cut by a take-over; it was made by one.
    std::vector<bool> cut_ GUARDED_BY(mutex_);
    WriteFailure writeFailure_ GUARDED_BY(mutex_);
    std::vector<bool> takenOver_ GUARDED_BY(mutex_);
};

}  // namespace downloader
