#include "downloader/workers/CGeneralDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "common/ResultCodes.h"
#include "downloader/net/FailureText.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/IRangeSource.h"
#include "downloader/workers/BrokenTransfer.h"

namespace downloader {

CGeneralDownloader::CGeneralDownloader() : pool_(&CWriteRequest::GetDefaultPool()) {}

CGeneralDownloader::~CGeneralDownloader() = default;

int64_t CGeneralDownloader::ResumePoint(const CFileSegmentInfo& segment) {
    if (!segment.IsResumeSupported()) {
        return 0;
    }
    const int64_t done = segment.GetDone();
    return done > kResumeOverlap ? done - kResumeOverlap : 0;
}

bool CGeneralDownloader::SubmitWrite(WriteRequestPtr request, uint64_t token, int32_t length,
                                     int64_t offset) {
    request->SetToken(token);
    request->SetLength(length);
    request->SetSkip(0);
    request->SetOffset(offset);
    return GetWriteGate().Submit(*GetWriter(), request);
}

int64_t CGeneralDownloader::ReadBody(std::istream& stream, char* buffer, int64_t length) {
    stream.read(buffer, static_cast<std::streamsize>(length));
    return stream.gcount();
}

int64_t CGeneralDownloader::SpliceBody(int /*pipe*/, int64_t /*length*/, bool /*mayWait*/) {
    throw Poco::IllegalStateException("this protocol cannot splice a body");
}

void CGeneralDownloader::ChooseKind(CWriteRequest& request) {
    // A request holds bytes of one kind, chosen when it is empty; one begun
    // in its buffer is filled there, so requests stay full.
    if (!(CanSpliceBody() && request.UsePipe())) {
        request.UseBuffer();
    }
}

int64_t CGeneralDownloader::ReadStep(std::istream& stream, CWriteRequest& request, int64_t filled,
                                     int64_t length) {
    const bool piped = request.IsPiped();
    if (filled > 0 && piped && !CanSpliceBody()) {
        return kSubmitFirst;  // the next answer's first bytes wait in the session
    }
    if (!piped) {
        return ReadBody(stream, request.GetBuffer() + filled, length);
    }
    // A pipe's request may hold more than a buffer, which pays only while
    // bytes keep coming: one that holds a buffer's worth goes to the writer
    // rather than wait for the server, so a stalled or slow answer keeps no
    // more off the disk than a buffered one would.
    const int64_t n = SpliceBody(request.GetPipeIn(), length, filled < CWriteRequest::kBufferSize);
    if (n == kSubmitFirst && filled == 0) {
        throw Poco::IOException("an empty pipe takes no bytes");
    }
    return n;
}

bool CGeneralDownloader::TakeEndingCommand(common::CResult& result) {
    const CCommandTaker::Ending ending = GetCommandTaker().BetweenReads();
    if (!ending.ends) {
        return false;
    }
    result.AddError(ending.code, ending.message);
    SetState(ending.state, false);
    return true;
}

bool CGeneralDownloader::TakeEndingCommandIfWoken(common::CResult& result) {
    return GetWaker().IsWoken() && TakeEndingCommand(result);
}

void CGeneralDownloader::RecordBroken(common::CResult& result, const std::string& fallback,
                                      int32_t code) {
    // Without a reason of the waker's (too slow, time limit) or of the read,
    // the server ended the stream before the bytes it announced.
    std::string reason = GetWaker().TakeFailure();
    if (reason.empty()) {
        reason = fallback;
    }
    const std::string message = BrokenTransferText(GetProgress()->GetInfo().GetUrl(), reason);
    result.AddError(code, message);
    Poco::Logger::root().error(message);
}

bool CGeneralDownloader::ContinueStream(common::CResult& result, std::istream*& /*stream*/,
                                        int64_t offset, bool /*drained*/) {
    RecordBroken(result,
                 "the answer ended at byte " + std::to_string(offset) + ", before the range's end");
    return false;
}

int64_t CGeneralDownloader::ClaimPiece(int64_t from, int64_t length) {
    const CInfo& job = GetProgress()->GetInfo();
    const LeasePtr lease = job.GetLease();
    const SegmentPtr segment = job.GetSegment();
    if (!lease || !segment || length < 0) {
        return length;
    }
    const int64_t start = segment->GetStart();
    const int64_t to = lease->Claim(start + from, pieces_.NextPiece());
    if (to < 0) {
        return length;
    }
    return std::min(std::max(to - start, from), length);
}

void CGeneralDownloader::NoteRequestSent() {
    pieces_.RequestSent(Poco::Timestamp().epochMicroseconds());
}

void CGeneralDownloader::NoteAnswerBegun() {
    pieces_.AnswerBegun(Poco::Timestamp().epochMicroseconds());
}

common::CResult& CGeneralDownloader::Receive(common::CResult& result) {
    result.SetName("DownloadImpl");
    Cursor cursor;
    cursor.segment = GetProgress()->GetInfo().GetSegment();
    cursor.token = GetProgress()->GetInfo().GetWriteToken();
    cursor.lease = GetProgress()->GetInfo().GetLease();
    // Until this returns another connection may take over the rest of the
    // answer being read and end its connection (CutAnswer).
    BeginAnswers(cursor.token);
    struct AnswersEnd {
        CGeneralDownloader* self;
        ~AnswersEnd() { self->EndAnswers(); }
    } answersEnd{this};
    // A wake-up before this one was for an earlier download; a Stop that
    // came since is still waiting in the command queue and is taken below
    // before anything waits.
    GetWriteGate().Reset();
    cursor.start = cursor.segment->GetStart();
    cursor.position = AttemptStart(*cursor.segment);
    try {
        if (!BeginReceive(cursor, result)) {
            return result;
        }
        while (Turn(cursor, result)) {
        }
    } catch (const Poco::Exception& e) {
        SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
        if (TakeEndingCommandIfWoken(result)) {
            Submit(cursor);
            cursor.current = nullptr;
            EndStream();
            return result;
        }
        result.AddError(common::kNetworkException,
                        BrokenTransferText(GetProgress()->GetInfo().GetUrl(), ReasonOf(e)));
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
        // What came before the failure is good: the next attempt resumes
        // behind it.
        Submit(cursor);
        return result;
    } catch (const std::exception& e) {
        result.AddError(common::kWriteFailed, std::string("Failed to write file: ") + e.what());
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
    }
    return EndReceive(cursor, result);
}

bool CGeneralDownloader::BeginReceive(Cursor& c, common::CResult& result) {
    if (GetWriter().isNull()) {
        result.AddError(common::kWriteFailed, "Failed to write file: no writer");
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
        return false;
    }
    ProgressPtr progress = GetProgress();
    c.end = c.segment->GetEnd();
    c.length = c.end >= 0 ? c.end - c.start : -1;
    c.base = c.segment->GetStart();
    const Poco::SharedPtr<CConfig> config = progress->GetInfo().GetConfig();
    c.maxFileSize = config.isNull() ? 0 : config->GetMaxFileSize();
    // Bytes past the resume point are fetched again; the writer advances
    // the segment only over bytes that are written contiguously from here.
    // From here the ledger reads this connection as having received up to
    // the resume point: what the job began with counted bytes that are
    // now asked again, and a take-over cut there would leave them to
    // this connection's next attempt, which would rewind once more.
    if (c.lease) {
        c.lease->Rewind(c.start + c.position);
    }
    ReportReceived(c, c.position);

    common::CResult opened;
    announced_ = -1;
    OpenStream(opened, c.stream, c.base + c.position);
    // Taken over before a byte of the answer came (see CutAnswer): the
    // loop ends the record before it reads anything.
    if (!(opened.GetCode() < 0 && c.TakenOver())) {
        result.Append(opened);
        if (opened.GetCode() < 0) {
            return false;
        }
    }
    if (c.length < 0 && announced_ >= 0) {
        // The size was not known when planned; the server names it now,
        // and a body that ends before it is a broken connection.
        c.length = c.position + announced_;
    }
    c.pieceStart = c.position;
    c.bodyEnd = BodyEndOf(c);
    drained_ = false;
    ShowPercent(c);
    return true;
}

bool CGeneralDownloader::Turn(Cursor& c, common::CResult& result) {
    switch (CheckBounds(c, result)) {
        case Step::Done:
            return false;
        case Step::Again:
            return true;
        case Step::Proceed:
            break;
    }
    if (c.filled == 0) {
        ChooseKind(*c.current);
    }
    int64_t wanted = c.Wanted(c.current->GetCapacity());
    if (wanted > 0) {
        // Under a speed limit the read takes what the limit allows
        // now, after a sleep when that is too little; a wake-up
        // (Stop, Quit) ends the sleep and the loop takes the command.
        wanted = TakeAllowance(wanted);
        if (wanted == 0) {
            return true;
        }
    }
    int64_t n = 0;
    if (wanted > 0 && !Read(c, result, wanted, n)) {
        return false;
    }
    return AfterRead(c, result, n) == Step::Again;
}

CGeneralDownloader::Step CGeneralDownloader::CheckBounds(Cursor& c, common::CResult& result) {
    if (c.segment->IsComplete()) {
        // Every byte of the record is on disk (a cut below where this
        // connection had got to is one way).
        c.allWritten = true;
        return Step::Done;
    }
    if (c.current.isNull()) {
        c.current = pool_->Acquire();
    }
    c.turnStart = Poco::Timestamp().epochMicroseconds();
    if (TakeEndingCommand(result)) {
        return Step::Done;
    }
    // Another connection may have taken over the upper part of the range.
    c.FollowTakeOver();
    if (c.RecordRead()) {
        if (SubmitOrEnd(c, result)) {
            // Only the whole body asked for leaves the connection ready
            // for another request.
            drained_ = c.position == c.length && c.bodyEnd == c.length;
            SetState(DownloadState::Completed, false);
        }
        return Step::Done;
    }
    if (c.BodyRead()) {
        return NextPiece(c, result);
    }
    return Step::Proceed;
}

CGeneralDownloader::Step CGeneralDownloader::NextPiece(Cursor& c, common::CResult& result) {
    // This answer is whole and the segment goes on: the next piece. The
    // bytes gathered so far stay in `current`, the next piece's continue
    // them.
    pieces_.PieceEnded(c.position - c.pieceStart, Poco::Timestamp().epochMicroseconds());
    common::CResult next;
    if (!ContinueStream(next, c.stream, c.base + c.position, c.position == c.bodyEnd)) {
        if (c.TakenOver()) {
            EndTakenOver(c, result);
        } else {
            result.Append(next);
        }
        return Step::Done;
    }
    c.pieceStart = c.position;
    c.bodyEnd = BodyEndOf(c);
    return Step::Again;
}

bool CGeneralDownloader::Read(Cursor& c, common::CResult& result, int64_t wanted, int64_t& n) {
    try {
        n = ReadStep(*c.stream, *c.current, c.filled, wanted);
        return true;
    } catch (const Poco::Exception& e) {
        if (c.TakenOver()) {
            EndTakenOver(c, result);
        } else if (!TakeEndingCommandIfWoken(result)) {
            // A broken connection or a bad answer (ReadFailureOf).
            const ReadFailure failure = ReadFailureOf(e);
            RecordBroken(result, failure.reason, failure.code);
        }
        return false;
    }
}

CGeneralDownloader::Step CGeneralDownloader::AfterRead(Cursor& c, common::CResult& result,
                                                       int64_t n) {
    if (n == kSubmitFirst) {
        return SubmitOrEnd(c, result) ? Step::Again : Step::Done;
    }
    // A body that runs past the largest file allowed: none of this read is
    // written.
    if (c.PastLargestFile(n)) {
        RefuseTooLarge(c, result);
        return Step::Done;
    }
    if (n == 0) {
        EndOfBody(c, result);
        return Step::Done;
    }
    const int64_t now = Account(c, n);
    const bool ended = c.length >= 0 && c.position == c.length;
    if ((ended || c.current->GetCapacity() - c.filled < kMinRead) && !SubmitOrEnd(c, result)) {
        return Step::Done;
    }
    ShowPercent(c);
    ReportReceived(c, c.position);
    if (ended) {
        pieces_.PieceEnded(c.position - c.pieceStart, now);
        drained_ = c.position == c.bodyEnd;
        SetState(DownloadState::Completed, false);
        return Step::Done;
    }
    return Step::Again;
}

void CGeneralDownloader::ReportReceived(const Cursor& c, int64_t position) {
    GetProgress()->SetReceived(position);
    if (c.lease) {
        c.lease->Received(c.start + position);
    }
}

int64_t CGeneralDownloader::Account(Cursor& c, int64_t n) {
    const int64_t now = Poco::Timestamp().epochMicroseconds();
    double speed = 0.0;
    if (c.Count(n, now, speed)) {
        SetSpeed(speed, now);
    }
    Spend(n);
    return now;
}

void CGeneralDownloader::RefuseTooLarge(Cursor& c, common::CResult& result) {
    if (!SubmitOrEnd(c, result)) {
        return;
    }
    // The answer's status (kept in the result) would make this a retried
    // attempt: the size is the one outcome.
    result = common::CResult();
    result.SetName("DownloadImpl");
    result.AddError(common::kFileTooLarge,
                    "The file grows past " + std::to_string(c.maxFileSize) + " bytes");
    Poco::Logger::root().error(result.GetResultItem()->GetMessage());
}

void CGeneralDownloader::EndOfBody(Cursor& c, common::CResult& result) {
    if (c.TakenOver()) {
        EndTakenOver(c, result);
        return;
    }
    // With the length unknown, the end of the stream ends the segment; with
    // it known, only its last byte does.
    if (c.length < 0 || c.position == c.length) {
        if (SubmitOrEnd(c, result)) {
            drained_ = c.bodyEnd < 0 || c.position == c.bodyEnd;
            SetState(DownloadState::Completed, false);
        }
    } else if (!TakeEndingCommandIfWoken(result)) {
        RecordBroken(result);
    }
}

common::CResult& CGeneralDownloader::EndReceive(Cursor& c, common::CResult& result) {
    // Received bytes not handed over yet (a stop or a broken connection
    // between two full requests) are written unless a wake-up refuses the
    // wait; a read past the largest file was never added to them.
    Submit(c);
    if (c.allWritten && GetState() != DownloadState::Completed) {
        drained_ = false;
        SetState(DownloadState::Completed, false);
    }
    SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
    if (GetState() == DownloadState::Completed) {
        // The record's length as the loop last read it: the record itself is
        // not read once this connection is done with it.
        SetPercent(100.0);
        if (c.length >= 0) {
            ReportReceived(c, c.length);
        }
        result.AddError(common::kSuccess, "File Completed");
    }
    c.current = nullptr;
    EndStream();
    return result;
}

void CGeneralDownloader::EndTakenOver(Cursor& c, common::CResult& result) {
    c.length = c.segment->GetEnd() - c.start;
    if (SubmitOrEnd(c, result)) {
        drained_ = false;
        SetState(DownloadState::Completed, false);
    }
}

bool CGeneralDownloader::Submit(Cursor& c) {
    if (c.filled == 0) {
        return true;
    }
    const bool queued = SubmitWrite(c.current, c.token, static_cast<int32_t>(c.filled),
                                    c.start + c.position - c.filled);
    c.current = nullptr;
    c.filled = 0;
    return queued;
}

bool CGeneralDownloader::SubmitOrEnd(Cursor& c, common::CResult& result) {
    if (Submit(c)) {
        return true;
    }
    // A wake-up ended the wait for room.
    if (!TakeEndingCommand(result)) {
        RecordBroken(result);
    }
    return false;
}

void CGeneralDownloader::ShowPercent(const Cursor& c) {
    double percent = 0.0;
    if (c.Percent(percent)) {
        SetPercent(percent);
    }
}

}  // namespace downloader
