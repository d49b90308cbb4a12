#pragma once

#include <cstdint>

namespace downloader {

class CDownloader;
class CInfo;

// Called on the asking worker's thread; implementers serialise the calls with
// their own lock.
//
// What a connection worker asks about its ranges and its source: the run's
// ledger answers (the download task implements it; worker tests give a
// ledger of one record). What it asks about the record it holds goes to the
// record's lease (IRangeLease). A worker whose job carries no range source keeps to
// its one range and its one source. `worker` is the address of the asking
// worker.
class IRangeSource {
  public:
    // The worker has received every byte of its range and its connection is
    // free: its lease ends. True when the source gave it another range
    // (job's segment, write token and lease replaced) to fetch on the same
    // connection; false: the worker completes.
    virtual bool OnRangeDone(CDownloader* worker, CInfo& job) = 0;
    // After OnRangeDone answered false for `job`: microseconds after which
    // it may answer otherwise (an answer of another connection still on its
    // way may have stalled by then and be taken over); 0: it will not, the
    // worker completes.
    virtual int64_t TakeOverWaitMicros(CDownloader* worker, const CInfo& job) = 0;
    // The server refused the worker (403, its connection limit). True when
    // another live connection takes the worker's range over: the worker then
    // stops at once instead of retrying (it ends Forbidden). False: it keeps
    // retrying as before.
    virtual bool OnRefused(CDownloader* worker) = 0;
    // The worker's source failed (`code`: a broken or refused connection, a
    // refusal, or a fault its retries did not get past). True when the
    // source moved the job to another live source (job's URL, headers and
    // source replaced): the worker fetches the same range from there at
    // once, with a new retry budget. False: it goes on as before.
    virtual bool OnSourceFailed(CDownloader* worker, CInfo& job, int32_t code) = 0;

  protected:
    ~IRangeSource() = default;
};

}  // namespace downloader
