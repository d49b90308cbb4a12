#pragma once

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/writer/CFile.h"
#include "downloader/writer/CWriteRequest.h"
#include "downloader/writer/IFileListener.h"
#include "downloader/writer/IFileSystem.h"
#include "downloader/writer/IFileWriterListener.h"

namespace downloader {

// Write, WakeWaiters, GetQueuedCount and GetQueuedBytes are safe from any
// thread; construction, SetListener, SetMaxQueuedBytes, Finish, Stop and
// destruction belong to the owning (task) thread; the writer's own thread
// writes the file, advances the segments and calls the listener.
//
// Owns one open, locked file and one thread that writes queued requests in
// batches sorted by offset. Producers add to the incoming set under
// requestMutex_; the thread swaps the whole set out and writes it without the
// lock. Every completed write is reported to the listener with the request's
// token (OnWritten); the owner of the progress records advances them from
// that. A failed write is sticky: GetError() keeps the first code, the
// listener hears of it once, the failed request is never reported written,
// and nothing queued after it is written.
//
// Back-pressure: the bytes handed to the writer and not yet written (queued
// or in the write under way) are bounded by the maximum queued bytes. A
// producer whose request would pass the bound waits until the writer has
// written enough, the writer stops, or the producer's cancel flag is set and
// WakeWaiters is called (see CWriteGate); a queue that holds nothing takes
// any request, so a request larger than the bound still goes through.
//
// Shutdown: Finish (write what is queued) or Stop (drop it) sets the command
// and the wake event; the thread closes the file, calls OnWriterFinished and
// sets the done event; the destructor joins the thread (stopping it first if
// it still runs) and then releases the queued requests.
class CFileWriter : public Poco::Runnable, public IFileListener {
  public:
    static constexpr int32_t kMaxRequestBufferSize = 640;
    static constexpr long kIdleWaitMs = 10000;
    // Bytes handed over and not yet written at which producers wait.
    static constexpr int64_t kDefaultMaxQueuedBytes = 4 * 1024 * 1024;
    // Write's answer when the producer's cancel flag ended its wait: the
    // request was not queued.
    static constexpr int32_t kWaitEnded = -1;

    // Throws Poco::Exception("File is locked", -1007) when another open file
    // holds the file's lock, Poco::Exception("File not Found", -1004) when the
    // file does not exist.
    CFileWriter(const std::string& path, int64_t length);
    CFileWriter(const std::string& path, int64_t length, std::shared_ptr<IFileSystem> fileSystem);
    ~CFileWriter() override;

    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    void run() override;

    // Queues the request (unless its skip is set) and returns the queued count
    // after the call. Waits first while the request would pass the maximum
    // queued bytes; a set `cancelled` flag (checked before and after every
    // wait, see WakeWaiters) ends the wait without queueing: kWaitEnded.
    virtual int32_t Write(const WriteRequestPtr& request,
                          const std::atomic<bool>* cancelled = nullptr) EXCLUDES(requestMutex_);
    // Makes every producer waiting in Write look at its cancel flag again.
    void WakeWaiters() EXCLUDES(requestMutex_);
    // Before the first Write; at least 1.
    void SetMaxQueuedBytes(int64_t bytes);
    int64_t GetMaxQueuedBytes() const { return maxQueuedBytes_; }
    // Bytes handed to Write and not yet written (or dropped).
    int64_t GetQueuedBytes() const;
    // Producers waiting in Write for room now.
    int32_t GetWaitingCount() const { return waiting_; }
    // Write what is queued, close the file, then set done (may be null).
    void Finish(Poco::Event* done);
    // Drop what is queued and end at the next request; overtakes a Finish.
    void Stop(Poco::Event* done);
    // Before Finish or Stop.
    void SetListener(IFileWriterListener* listener);
    int32_t GetQueuedCount() const;
    // 0, or the code of the first failed write (-1003).
    int32_t GetError() const;
    int32_t GetRequestBufferSize() const { return requestBufferSize_; }

    // Queued requests that trigger a batch: one per 100 blocks of 8 KiB of
    // the file, 1 to kMaxRequestBufferSize. A quarter of the maximum queued
    // bytes triggers one too.
    static int32_t RequestBufferSizeFor(int64_t length);

    // Writer thread: a piece of the current run is on disk; reports it.
    void OnWriteCompleted(std::size_t piece) override;

  private:
    // Requests written by one gathered write at most.
    static constexpr size_t kMaxRun = 256;
    struct ByOffset {
        bool operator()(const WriteRequestPtr& a, const WriteRequestPtr& b) const {
            return a->GetOffset() < b->GetOffset();
        }
    };
    // Equal offsets are kept in arrival order: a later request at an offset
    // already queued may carry more bytes, so both are written.
    using RequestSet = std::multiset<WriteRequestPtr, ByOffset>;

    enum Command : int32_t { kStop = 1, kFinish = 2 };

    // Enough is queued for a write: a batch's worth of requests or a quarter
    // of the bound in bytes, or a producer waits for room.
    bool BatchReady() const REQUIRES(requestMutex_);
    void WriteBatch();
    // Takes the next run from the outgoing set into run_ and writes it: a
    // piped request alone, else the requests that lie back to back.
    int32_t WriteNextRun();
    // The bytes of a finished write are no longer pending: room for waiters.
    void ReleasePending(int64_t bytes) EXCLUDES(requestMutex_);
    bool IsStopCommanded() EXCLUDES(commandMutex_);
    void RecordError(int32_t code, const std::string& message);

    // Constant after construction.
    const std::string path_;
    const int32_t requestBufferSize_;
    std::unique_ptr<CFile> file_;  // then writer thread only
    Poco::Thread thread_;

    common::CMutex requestMutex_;
    std::condition_variable_any space_;  // waited on with requestMutex_
    RequestSet incoming_ GUARDED_BY(requestMutex_);
    std::atomic<int32_t> queuedCount_{0};  // written under the mutex, read without
    // Bytes handed over and not yet written; written under the mutex.
    std::atomic<int64_t> pendingBytes_{0};
    int64_t maxQueuedBytes_ = kDefaultMaxQueuedBytes;  // set before the first Write
    std::atomic<int32_t> waiting_{0};

    // Taken before requestMutex_ when both are needed.
    common::CMutex commandMutex_;
    std::list<int32_t> commands_ GUARDED_BY(commandMutex_);

    // Set by the owning thread, read by the writer thread.
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<Poco::Event*> done_{nullptr};
    std::atomic<IFileWriterListener*> listener_{nullptr};
    Poco::Event wake_{Poco::Event::EVENT_AUTORESET};

    // Writer thread only (the error is also read by any thread).
    RequestSet outgoing_;
    std::vector<WriteRequestPtr> run_;  // the requests of the write under way
    std::atomic<int32_t> error_{0};
};

using WriterPtr = Poco::SharedPtr<CFileWriter>;

}  // namespace downloader
