#pragma once

#include <cstdint>

#include "common/CResult.h"
#include "downloader/types/DownloadState.h"

namespace downloader {

class CDownloader;
class CInfo;

// Called on the sending worker's thread; implementers serialise the calls
// with their own lock.
//
// Receives the events of the connection workers (the download task implements it).
// `worker` is the address of the sending worker.
class IDownloadListener {
  public:
    // The worker has completed its segment.
    virtual void OnComplete(CDownloader* worker) = 0;
    // The worker reports an error.
    virtual void OnError(CDownloader* worker, common::ResultPtr result) = 0;
    // The worker's state changed (a DownloadState value).
    virtual void OnStateChange(CDownloader* worker, DownloadState state) = 0;
    // The worker gave up after the server refused it (HTTP 403).
    virtual void OnForbidden(CDownloader* worker, common::ResultPtr result) = 0;
    // The worker has received every byte of its range and its connection is
    // free. True when the listener gave it another range (job's segment and
    // write token replaced) to fetch on the same connection; false: the
    // worker completes.
    virtual bool OnRangeDone(CDownloader* /*worker*/, CInfo& /*job*/) { return false; }
    // After OnRangeDone answered false for `job`: microseconds after which
    // it may answer otherwise (an answer of another connection still on its
    // way may have stalled by then and be taken over); 0: it will not, the
    // worker completes.
    virtual int64_t TakeOverWaitMicros(CDownloader* /*worker*/, const CInfo& /*job*/) { return 0; }
    // The server refused the worker (403, its connection limit). True when
    // another live connection takes the worker's range over: the worker then
    // stops at once instead of retrying (it ends Forbidden). False: it keeps
    // retrying as before.
    virtual bool OnRefused(CDownloader* /*worker*/) { return false; }
    // The worker's source failed (`code`: a broken or refused connection, a
    // refusal, or a fault its retries did not get past). True when the
    // listener moved the job to another live source (job's URL, headers and
    // source replaced): the worker fetches the same range from there at
    // once, with a new retry budget. False: it goes on as before.
    virtual bool OnSourceFailed(CDownloader* /*worker*/, CInfo& /*job*/, int32_t /*code*/) {
        return false;
    }
    // The worker is about to ask for the bytes of its record (write token
    // `token`) from file offset `from`, `wanted` of them. Answers the file
    // offset where that request must end: no further than the record's end,
    // and a range split later never takes a byte below it, so an answer is
    // never cut. -1: the listener keeps no such account; ask to the record's
    // end.
    virtual int64_t OnRequestPiece(CDownloader* /*worker*/, uint64_t /*token*/, int64_t /*from*/,
                                   int64_t /*wanted*/) {
        return -1;
    }
    virtual ~IDownloadListener() = default;
};

}  // namespace downloader
