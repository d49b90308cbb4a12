#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <cstdint>
#include <istream>

#include "common/CMutex.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {

// Everything but the speed-control setters runs on the worker's thread; the
// setters may be called from any thread and take mutex_.
//
// The receive loop shared by all protocols: from the segment's progress it
// picks a resume point, asks the protocol subclass for a byte stream that
// starts there, and hands what it reads to the writer as pooled write
// requests, measuring the speed, obeying the speed limit, slowing down while
// the writer is far behind and answering stop commands between reads.
// The thread's shutdown order is CDownloader's.
class CGeneralDownloader : public CDownloader {
  public:
    using RequestPool = CWriteRequest::Pool;

    // Writer backlog (queued requests) at which the worker limits itself.
    static constexpr int32_t kBacklogLow = 7680;
    static constexpr int32_t kBacklogHigh = 10240;
    static constexpr int32_t kBacklogSevere = 12800;
    // Bytes fetched again before the recorded position when resuming.
    static constexpr int64_t kResumeOverlap = 1000;

    CGeneralDownloader();
    ~CGeneralDownloader() override;

    common::CResult& Receive(common::CResult& result) override;
    // Queues `length` bytes of the request for file offset `offset` of the
    // segment's target, with the job's write token; returns the writer's
    // queued count.
    int32_t SubmitWrite(WriteRequestPtr request, uint64_t token, int32_t length, int64_t offset);
    // Opens a byte stream that starts at `offset` of the remote file.
    virtual common::CResult& OpenStream(common::CResult& result, std::istream*& stream,
                                        int64_t offset) = 0;
    // Ends the transfer after a receive.
    virtual void EndStream() = 0;
    // Limits the worker while the writer's queue is long; true while it does.
    bool CheckWriterBacklog(int32_t count);
    bool IsThrottled() const { return throttled_.load(); }

    // The speed controller's setters; the values are also saved so that they
    // return when the writer's backlog is gone.
    void SetSpeedLimit(double limit) override;
    void SetLimitEnabled(bool enabled) override;
    // The switch last set from outside (not the backlog throttle).
    bool IsLimitEnabled() const override;

    // Write requests come from this pool (default: the process-wide one).
    void SetRequestPool(RequestPool* pool) { pool_ = pool; }

    // Where the segment begins in the remote file: the part's offset in part
    // mode, else the segment's start.
    static int64_t RemoteBase(const CFileSegmentInfo& segment);
    // Offset inside the segment where the next attempt starts: kResumeOverlap
    // bytes before what is recorded, or 0 when the server cannot restart (its
    // answer then starts at the first byte).
    static int64_t ResumePoint(const CFileSegmentInfo& segment);

  protected:
    // Set by OpenStream: the body length the server announced (negative:
    // none). It bounds a transfer whose size was not known when planned.
    void SetAnnouncedLength(int64_t length) { announced_ = length; }
    // The last receive read its answer's body to the end (nothing of it is
    // left on the connection).
    bool StreamDrained() const { return drained_; }

  private:
    int64_t InitialReadSize() const;
    // Takes a waiting command; true (recorded, state Stopped) when it ends
    // the receive: Stop, Abort or Quit.
    bool TakeEndingCommand(common::CResult& result);
    // Records -10606 with the reason the connection gave, if any.
    void RecordBroken(common::CResult& result);

    // Worker's thread only.
    int64_t announced_ = -1;
    bool drained_ = false;

    mutable common::CMutex mutex_;
    double savedLimit_ GUARDED_BY(mutex_) = 0.0;
    bool savedLimiting_ GUARDED_BY(mutex_) = false;

    // Worker's thread (read anywhere).
    std::atomic<bool> throttled_{false};
    RequestPool* pool_;
};

}  // namespace downloader
