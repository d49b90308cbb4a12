#pragma once

#include <cstdint>
#include <memory>

namespace downloader {

// Called on the holding worker's thread; the ledger behind it serialises the
// calls with its own lock and reads what is reported from any thread.
//
// A worker's hold on one record of the run's ledger, given with the record
// (CInfo::GetLease) and given back when the worker's range is done
// (IRangeSource::OnRangeDone, which hands over the next record's lease). The
// worker asks through it how far each request may go, tells it how far its
// answer has come and where an attempt begins; it changes no record itself.
// A lease the ledger has taken back (the record went to another worker, a
// new run began) changes nothing any more.
class IRangeLease {
  public:
    // The worker is about to ask for the record's bytes from file offset
    // `from`, `wanted` of them. Answers the file offset where that request
    // must end: no further than the record's end, and a range split later
    // never takes a byte below it, so an answer is never cut. -1: the ledger
    // keeps no such account; ask to the record's end.
    virtual int64_t Claim(int64_t from, int64_t wanted) = 0;
    // The answer has brought the record's bytes up to file offset `reached`
    // (received, perhaps not written yet); the ledger splits above it and
    // counts how long the connection has brought nothing from when it last
    // heard this.
    virtual void Received(int64_t reached) = 0;
    // An attempt begins at file offset `from`: bytes of the record past it
    // are fetched again, so the record's written position moves down to it
    // (never up).
    virtual void Rewind(int64_t from) = 0;

  protected:
    ~IRangeLease() = default;
};

using LeasePtr = std::shared_ptr<IRangeLease>;

}  // namespace downloader
