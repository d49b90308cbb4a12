#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/workers/CDownloader.h"
#include "downloader/workers/CPieceSizer.h"
#include "downloader/workers/CReceiveCursor.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {

// Runs on the worker's thread.
//
// The receive loop shared by all protocols: from the segment's progress it
// picks a resume point, asks the protocol subclass for a byte stream that
// starts there, and reads from it straight into pooled write requests (reads
// of at least kMinRead bytes, up to a whole request, without a speed limit),
// which go to the writer as they are: the socket's bytes are copied by no one
// on their way to the file. It measures the speed, obeys the speed limit,
// waits while the writer's queue is full (a wait that Stop, Quit and Abort
// end like every other, through the write gate) and answers stop commands
// between reads. The thread's shutdown order is CDownloader's.
class CGeneralDownloader : public CDownloader {
  public:
    using RequestPool = CWriteRequest::Pool;

    // Bytes fetched again before the recorded position when resuming.
    static constexpr int64_t kResumeOverlap = 1000;
    // A request with less room than this left goes to the writer; every
    // read without a speed limit asks for at least this much (less only at
    // the end of the range).
    static constexpr int64_t kMinRead = 64 * 1024;
    // Requests in pieces, sized to the path (CPieceSizer).
    static constexpr int64_t kMaxPiece = CPieceSizer::kMaxPiece;

    CGeneralDownloader();
    ~CGeneralDownloader() override;

    common::CResult& Receive(common::CResult& result) override;
    // Queues `length` bytes of the request for file offset `offset` of the
    // segment's target, with the job's write token, waiting while the
    // writer's queue is full; false when a wake-up (Stop, Quit) ended that
    // wait and nothing was queued.
    bool SubmitWrite(WriteRequestPtr request, uint64_t token, int32_t length, int64_t offset);
    // Opens a byte stream that starts at `offset` of the remote file.
    virtual common::CResult& OpenStream(common::CResult& result, std::istream*& stream,
                                        int64_t offset) = 0;
    // Reads at most `length` (> 0) bytes of the body that OpenStream opened
    // into `buffer`: what the connection has, at least one byte, 0 only at the
    // end of the body. Throws what the connection throws. The default reads
    // the stream (until `length` bytes or its end); a protocol that can
    // reads its socket directly.
    virtual int64_t ReadBody(std::istream& stream, char* buffer, int64_t length);
    // Whether the body's next bytes can go from the connection into a pipe
    // without a copy (SpliceBody). The default cannot.
    virtual bool CanSpliceBody() { return false; }
    // ReadBody into the pipe of a request: at most `length` bytes, 0 only at
    // the end of the body, kSubmitFirst when the pipe has no room or, without
    // `mayWait`, when no byte is there yet. Only called while CanSpliceBody.
    virtual int64_t SpliceBody(int pipe, int64_t length, bool mayWait);
    // What a read answers when the request must go to the writer before the
    // next read: its pipe is full, the next bytes come the other way, or it
    // holds a buffer's worth and the next bytes are not there yet.
    static constexpr int64_t kSubmitFirst = -1;
    // Ends the transfer after a receive.
    virtual void EndStream() = 0;
    // Offset inside the segment where this attempt's answer starts. The
    // default is the resume point now; a protocol that sends its request
    // before the receive (in Login) answers the point that request asked
    // from: the writer may have moved the record on in between.
    virtual int64_t AttemptStart(const CFileSegmentInfo& segment) const {
        return ResumePoint(segment);
    }
    // Where the request being answered asked its bytes to end, as an offset
    // inside the segment; -1: to the segment's end (or unknown).
    virtual int64_t AskedEnd() const { return -1; }
    // The answer's body ended at `offset` of the remote file before the
    // segment's end (drained: nothing of it is left on the connection):
    // asks for the next piece, on the same connection when it can, and opens
    // its stream. False (with the failure in result) when that failed; the
    // default cannot ask in pieces.
    virtual bool ContinueStream(common::CResult& result, std::istream*& stream, int64_t offset,
                                bool drained);

    // Write requests come from this pool (default: the process-wide one).
    void SetRequestPool(RequestPool* pool) { pool_ = pool; }

    // Offset inside the segment where the next attempt starts: kResumeOverlap
    // bytes before what is recorded, or 0 when the server cannot restart (its
    // answer then starts at the first byte).
    static int64_t ResumePoint(const CFileSegmentInfo& segment);

  protected:
    // An empty request's kind: piped when the body can be spliced now and the
    // system gives a pipe, else its buffer.
    void ChooseKind(CWriteRequest& request);
    // One read of the body into `request`, which holds `filled` bytes and
    // whose kind ChooseKind set: spliced into its pipe, else read into its
    // buffer. The bytes read (0 at the body's end) or kSubmitFirst.
    int64_t ReadStep(std::istream& stream, CWriteRequest& request, int64_t filled, int64_t length);
    // The request for the next piece went out now (its connection is open).
    void NoteRequestSent();
    // The answer's head came now: the round trip since NoteRequestSent.
    void NoteAnswerBegun();
    // The end (inside the segment) of the next request from `from` when the
    // segment ends at `length`: a piece as large as the connection's speed
    // asks, agreed with the job's listener so that a split never cuts it;
    // `length` when the listener keeps no such account.
    int64_t ClaimPiece(int64_t from, int64_t length);
    // Set by OpenStream: the body length the server announced (negative:
    // none). It bounds a transfer whose size was not known when planned.
    void SetAnnouncedLength(int64_t length) { announced_ = length; }
    // The last receive read its answer's body to the end (nothing of it is
    // left on the connection).
    bool StreamDrained() const { return drained_; }

  private:
    using Cursor = CReceiveCursor;
    // How a step of the receive loop ends: the turn goes on, the loop takes
    // its next turn, or the receive is over.
    enum class Step { Proceed, Again, Done };

    // The steps of Receive, over one cursor. Each that ends the receive
    // has put its outcome into `result` (or the state Completed).
    // Checks the writer, rewinds the record to the resume point and opens
    // the answer's stream; false when the receive ends right there.
    bool BeginReceive(Cursor& c, common::CResult& result);
    // One turn: the bounds, one read and its accounting; false at the end.
    bool Turn(Cursor& c, common::CResult& result);
    // Before a read: the record done, a command, the record's or the body's
    // end reached (the next piece asked).
    Step CheckBounds(Cursor& c, common::CResult& result);
    Step NextPiece(Cursor& c, common::CResult& result);
    // One read into the current request; false (outcome recorded) when it
    // failed.
    bool Read(Cursor& c, common::CResult& result, int64_t wanted, int64_t& n);
    Step AfterRead(Cursor& c, common::CResult& result, int64_t n);
    // Counts `n` bytes read: speed, limit, request and position; now.
    int64_t Account(Cursor& c, int64_t n);
    // The record's bytes are received up to `position` (inside the record):
    // the worker's progress and its lease hear it.
    void ReportReceived(const Cursor& c, int64_t position);
    void RefuseTooLarge(Cursor& c, common::CResult& result);
    // The stream ended: the record's end, a take-over, or a cut.
    void EndOfBody(Cursor& c, common::CResult& result);
    common::CResult& EndReceive(Cursor& c, common::CResult& result);
    void EndTakenOver(Cursor& c, common::CResult& result);
    // Hands the filled part of the current request to the writer; false
    // when a wake-up ended the wait for room.
    bool Submit(Cursor& c);
    // Submit, or (false) the command or broken connection that ended it.
    bool SubmitOrEnd(Cursor& c, common::CResult& result);
    int64_t BodyEndOf(const Cursor& c) const { return c.BodyEnd(announced_, AskedEnd()); }
    void ShowPercent(const Cursor& c);

    // Takes a waiting command; true (recorded, state Stopped) when it ends
    // the receive: Stop, Abort or Quit.
    bool TakeEndingCommand(common::CResult& result);
    // After a wake-up, TakeEndingCommand; false without one.
    bool TakeEndingCommandIfWoken(common::CResult& result);
    // Records `code` (-10606 by default) with the reason the connection
    // gave, else `fallback` (may be empty), as BrokenTransferText; logs it.
    void RecordBroken(common::CResult& result, const std::string& fallback = std::string(),
                      int32_t code = common::kConnectionBroken);

    // Worker's thread only.
    int64_t announced_ = -1;
    bool drained_ = false;
    // The size of the next piece, from the connection's speed and round trip.
    CPieceSizer pieces_;
    RequestPool* pool_;
};

}  // namespace downloader
