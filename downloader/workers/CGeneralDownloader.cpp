#include "downloader/workers/CGeneralDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "common/ResultCodes.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/IDownloadListener.h"

namespace downloader {

CGeneralDownloader::CGeneralDownloader() : pool_(&CWriteRequest::GetDefaultPool()) {}

CGeneralDownloader::~CGeneralDownloader() = default;

int64_t CGeneralDownloader::RemoteBase(const CFileSegmentInfo& segment) {
    return segment.GetHasPart() ? segment.GetOffset() : segment.GetStart();
}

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

int64_t CGeneralDownloader::SpliceBody(int /*pipe*/, int64_t /*length*/) {
    throw Poco::IllegalStateException("this protocol cannot splice a body");
}

int64_t CGeneralDownloader::ReadStep(std::istream& stream, CWriteRequest& request, int64_t filled,
                                     int64_t length) {
    bool piped = request.IsPiped();
    if (filled == 0) {
        // A request holds bytes of one kind, chosen when it is empty; one
        // begun in its buffer is filled there, so requests stay full.
        piped = CanSpliceBody() && request.UsePipe();
        if (!piped) {
            request.UseBuffer();
        }
    } else if (piped && !CanSpliceBody()) {
        return kSubmitFirst;  // the next answer's first bytes wait in the session
    }
    if (!piped) {
        return ReadBody(stream, request.GetBuffer() + filled, length);
    }
    const int64_t n = SpliceBody(request.GetPipeIn(), length);
    if (n == kSubmitFirst && filled == 0) {
        throw Poco::IOException("an empty pipe takes no bytes");
    }
    return n;
}

bool CGeneralDownloader::TakeEndingCommand(common::CResult& result) {
    ChangeStateRequestPtr command = GetCommandQueue().TryTake(0);
    if (command.isNull()) {
        return false;
    }
    const int32_t type = command->GetType();
    if (type == CChangeStateRequest::Stop || type == CChangeStateRequest::Abort) {
        result.AddError(common::kFileStop, "File Stop");
        SetState(DownloadState::Stopped, false);
        return true;
    }
    if (type == CChangeStateRequest::Quit) {
        SetState(DownloadState::Stopped, false);
        result.AddError(common::kQuit);
        return true;
    }
    return false;  // a Start is dropped
}

void CGeneralDownloader::RecordBroken(common::CResult& result, const std::string& fallback,
                                      int32_t code) {
    // Without a reason of the waker's (too slow, time limit) or of the read,
    // the server ended the stream before the bytes it announced.
    std::string reason = GetWaker().TakeFailure();
    if (reason.empty()) {
        reason = fallback;
    }
    const std::string message =
        "transfer from " + PrintableUrl(GetProgress()->GetInfo().GetUrl()) +
        " broke: " + (reason.empty() ? std::string("the connection closed early") : reason);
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
    IDownloadListener* listener = job.GetListener();
    const SegmentPtr segment = job.GetSegment();
    if (listener == nullptr || !segment || length < 0) {
        return length;
    }
    const int64_t start = segment->GetStart();
    const int64_t to =
        listener->OnRequestPiece(this, job.GetWriteToken(), start + from, pieceBytes_);
    if (to < 0) {
        return length;
    }
    return std::min(std::max(to - start, from), length);
}

void CGeneralDownloader::NoteRequestSent() {
    sentAt_ = Poco::Timestamp().epochMicroseconds();
    answerAt_ = 0;
}

void CGeneralDownloader::NoteAnswerBegun() {
    if (sentAt_ == 0) {
        return;
    }
    answerAt_ = Poco::Timestamp().epochMicroseconds();
    const int64_t sample = std::max<int64_t>(answerAt_ - sentAt_, 0);
    // Smoothed as TCP smooths its own (7/8 of the old, 1/8 of the new).
    roundTrip_ = roundTrip_ == 0 ? sample : (7 * roundTrip_ + sample) / 8;
}

void CGeneralDownloader::NotePiece(int64_t bytes, int64_t now) {
    if (bytes <= 0 || answerAt_ == 0) {
        return;
    }
    // The speed of the transfer alone, from the answer's first byte to its
    // last: the round trip before it is the path's, not the connection's.
    const double perMicro =
        static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(now - answerAt_, 1000));
    const int64_t span = std::max(kPieceMicros, kPieceRoundTrips * roundTrip_);
    const double fit =
        std::min(perMicro * static_cast<double>(span), static_cast<double>(kMaxPiece));
    pieceBytes_ = std::max(kMinPiece, static_cast<int64_t>(fit));
}

common::CResult& CGeneralDownloader::Receive(common::CResult& result) {
    result.SetName("DownloadImpl");
    ProgressPtr progress = GetProgress();
    const SegmentPtr segment = progress->GetInfo().GetSegment();
    const uint64_t token = progress->GetInfo().GetWriteToken();
    // Until this returns another connection may take over the rest of the
    // answer being read and end its connection (CutAnswer).
    BeginAnswers(token);
    struct AnswersEnd {
        CGeneralDownloader* self;
        ~AnswersEnd() { self->EndAnswers(); }
    } answersEnd{this};
    // A wake-up before this one was for an earlier download; a Stop that
    // came since is still waiting in the command queue and is taken below
    // before anything waits.
    GetWriteGate().Reset();
    const int64_t start = segment->GetStart();
    int64_t position = AttemptStart(*segment);
    WriteRequestPtr current;
    // Bytes read into `current` so far; they start at segment offset
    // position - filled.
    int64_t filled = 0;
    // Hands the filled part of `current` to the writer; false when a wake-up
    // ended the wait for room.
    auto submit = [&]() {
        if (filled == 0) {
            return true;
        }
        const bool queued =
            SubmitWrite(current, token, static_cast<int32_t>(filled), start + position - filled);
        current = nullptr;
        filled = 0;
        return queued;
    };
    // The loop found every byte of the record on disk.
    bool allWritten = false;
    // The record's length (-1: unknown); a take-over shortens it.
    int64_t length = -1;
    try {
        if (GetWriter().isNull()) {
            result.AddError(common::kWriteFailed, "Failed to write file: no writer");
            Poco::Logger::root().error(result.GetResultItem()->GetMessage());
            return result;
        }
        const int64_t end = segment->GetEnd();
        length = end >= 0 ? end - start : -1;
        const int64_t base = RemoteBase(*segment);
        const Poco::SharedPtr<CConfig> config = progress->GetInfo().GetConfig();
        const int64_t maxFileSize = config.isNull() ? 0 : config->GetMaxFileSize();
        // Bytes past the resume point are fetched again; the writer advances
        // the segment only over bytes that are written contiguously from here.
        segment->RewindTo(start + position);
        // From here the task reads this connection as having received up to
        // the resume point: what the job began with counted bytes that are
        // now asked again, and a take-over cut there would leave them to
        // this connection's next attempt, which would rewind once more.
        progress->SetReceived(position);

        std::istream* stream = nullptr;
        common::CResult opened;
        announced_ = -1;
        OpenStream(opened, stream, base + position);
        // Taken over before a byte of the answer came (see CutAnswer): the
        // loop below ends the record before it reads anything.
        const bool takenOverFirst =
            opened.GetCode() < 0 && end >= 0 && segment->GetEnd() - start <= position;
        if (!takenOverFirst) {
            result.Append(opened);
            if (opened.GetCode() < 0) {
                return result;
            }
        }
        if (length < 0 && announced_ >= 0) {
            // The size was not known when planned; the server names it now,
            // and a body that ends before it is a broken connection.
            length = position + announced_;
        }

        // Where the answer being read began; its body ends at bodyEnd (inside
        // the segment, -1: unknown). Only a body read to its end leaves the
        // connection ready for another request.
        int64_t pieceStart = position;
        auto bodyEndOf = [&]() -> int64_t {
            if (announced_ >= 0) {
                return pieceStart + announced_;
            }
            const int64_t askedEnd = AskedEnd();
            return askedEnd >= 0 ? askedEnd : length;
        };
        int64_t bodyEnd = bodyEndOf();
        // Reads go no further than the segment's end and the body's.
        auto stopAt = [&]() -> int64_t {
            if (length < 0 || (bodyEnd >= 0 && bodyEnd < length)) {
                return bodyEnd;
            }
            return length;
        };
        drained_ = false;
        if (length > 0 && position <= length) {
            SetPercent(static_cast<double>(position) / static_cast<double>(length) * 100.0);
        }
        int64_t windowBytes = 0;
        int64_t windowMicros = 0;
        bool ended = false;

        // After a wait for room that a wake-up ended.
        auto endWait = [&]() {
            if (!TakeEndingCommand(result)) {
                RecordBroken(result);
            }
        };
        // Another connection took over the rest of this record from at most
        // here (see CutAnswer): a read that then fails or ends, or a next
        // piece that cannot be asked, is the end of the record, not a fault.
        auto takenOver = [&]() { return end >= 0 && segment->GetEnd() - start <= position; };
        auto endTakenOver = [&]() {
            length = segment->GetEnd() - start;
            if (!submit()) {
                endWait();
                return;
            }
            drained_ = false;
            SetState(DownloadState::Completed, false);
        };
        for (;;) {
            if (segment->IsComplete()) {
                // Every byte of the record is on disk (a cut below where
                // this connection had got to is one way).
                allWritten = true;
                break;
            }
            if (current.isNull()) {
                current = pool_->Acquire();
            }
            const int64_t t0 = Poco::Timestamp().epochMicroseconds();
            if (TakeEndingCommand(result)) {
                break;
            }

            // Another connection may have taken over the upper part of the
            // range: the loop stops at the record's end as it is now.
            if (end >= 0 && segment->GetEnd() - start < length) {
                length = segment->GetEnd() - start;
            }
            if (length >= 0 && position >= length) {
                if (!submit()) {
                    endWait();
                    break;
                }
                // Only the whole body asked for leaves the connection ready
                // for another request.
                drained_ = position == length && bodyEnd == length;
                SetState(DownloadState::Completed, false);
                break;
            }
            if (length >= 0 && bodyEnd >= 0 && position >= bodyEnd) {
                // This answer is whole and the segment goes on: the next
                // piece. The bytes gathered so far stay in `current`, the
                // next piece's continue them.
                NotePiece(position - pieceStart, Poco::Timestamp().epochMicroseconds());
                common::CResult next;
                if (!ContinueStream(next, stream, base + position, position == bodyEnd)) {
                    if (takenOver()) {
                        endTakenOver();
                        break;
                    }
                    result.Append(next);
                    break;
                }
                pieceStart = position;
                bodyEnd = bodyEndOf();
                continue;
            }
            int64_t wanted = CWriteRequest::kBufferSize - filled;
            const int64_t stop = stopAt();
            if (stop >= 0 && stop - position < wanted) {
                wanted = stop - position;
            }
            if (wanted > 0) {
                // Under a speed limit the read takes what the limit allows
                // now, after a sleep when that is too little; a wake-up
                // (Stop, Quit) ends the sleep and the loop takes the command.
                wanted = TakeAllowance(wanted);
                if (wanted == 0) {
                    continue;
                }
            }
            int64_t n = 0;
            if (wanted > 0) {
                try {
                    n = ReadStep(*stream, *current, filled, wanted);
                } catch (const Poco::Exception& e) {
                    if (takenOver()) {
                        endTakenOver();
                        break;
                    }
                    // A failed read is a broken connection, never the end of
                    // a body of unknown length; a body whose framing cannot
                    // be read is a bad answer.
                    if (GetWaker().IsWoken() && TakeEndingCommand(result)) {
                        // stopped
                    } else if (dynamic_cast<const Poco::DataFormatException*>(&e) != nullptr) {
                        RecordBroken(result, e.message(), common::kBadContentLength);
                    } else if (dynamic_cast<const Poco::Net::MessageException*>(&e) != nullptr) {
                        RecordBroken(result, e.message());  // a cut body, said in full
                    } else {
                        RecordBroken(result, e.displayText());
                    }
                    break;
                }
            }
            // A body that runs past the largest file allowed: none of this
            // read is written.
            if (maxFileSize > 0 && start + position + n > maxFileSize) {
                if (!submit()) {
                    endWait();
                    break;
                }
                // The answer's status (kept in the result) would make this a
                // retried attempt: the size is the one outcome.
                result = common::CResult();
                result.SetName("DownloadImpl");
                result.AddError(common::kFileTooLarge,
                                "The file grows past " + std::to_string(maxFileSize) + " bytes");
                Poco::Logger::root().error(result.GetResultItem()->GetMessage());
                break;
            }

            if (n == kSubmitFirst) {
                if (!submit()) {
                    endWait();
                    break;
                }
                continue;
            }
            if (n == 0 && takenOver()) {
                endTakenOver();
                break;
            }
            if (n == 0) {
                // With the length unknown, the end of the stream ends the
                // segment; with it known, only its last byte does.
                if (length < 0 || position == length) {
                    if (!submit()) {
                        endWait();
                        break;
                    }
                    drained_ = bodyEnd < 0 || position == bodyEnd;
                    SetState(DownloadState::Completed, false);
                } else if (!GetWaker().IsWoken() || !TakeEndingCommand(result)) {
                    RecordBroken(result);
                }
                break;
            }

            const int64_t now = Poco::Timestamp().epochMicroseconds();
            windowBytes += n;
            windowMicros += now - t0;
            if (windowMicros >= 1000000) {
                const double speed = static_cast<double>(windowBytes) /
                                     (static_cast<double>(windowMicros) / 1000000.0) *
                                     0.0009765625 * 1.1;
                SetSpeed(speed, now);
                windowBytes = 0;
                windowMicros = 0;
            }
            Spend(n);

            filled += n;
            position += n;
            ended = length >= 0 && position == length;
            if (ended || CWriteRequest::kBufferSize - filled < kMinRead) {
                if (!submit()) {
                    endWait();
                    break;
                }
            }
            if (length > 0 && position <= length) {
                SetPercent(static_cast<double>(position) / static_cast<double>(length) * 100.0);
            }
            progress->SetReceived(position);
            if (ended) {
                NotePiece(position - pieceStart, now);
                drained_ = position == bodyEnd;
                SetState(DownloadState::Completed, false);
                break;
            }
        }
    } catch (const Poco::Exception& e) {
        if (GetWaker().IsWoken() && TakeEndingCommand(result)) {
            SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
            submit();
            current = nullptr;
            EndStream();
            return result;
        }
        result.AddError(common::kNetworkException,
                        "transfer from " + PrintableUrl(GetProgress()->GetInfo().GetUrl()) +
                            " broke: " + ReasonOf(e));
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
        SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
        // What came before the failure is good: the next attempt resumes
        // behind it.
        submit();
        return result;
    } catch (const std::exception& e) {
        result.AddError(common::kWriteFailed, std::string("Failed to write file: ") + e.what());
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
    }
    // Received bytes not handed over yet (a stop or a broken connection
    // between two full requests) are written unless a wake-up refuses the
    // wait; a read past the largest file was never added to them.
    submit();
    if (allWritten && GetState() != DownloadState::Completed) {
        drained_ = false;
        SetState(DownloadState::Completed, false);
    }

    SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
    if (GetState() == DownloadState::Completed) {
        // The record's length as the loop last read it: the record itself is
        // not read once this connection is done with it.
        SetPercent(100.0);
        progress->SetReceived(length >= 0 ? length : progress->GetReceived());
        result.AddError(common::kSuccess, "File Completed");
    }
    current = nullptr;
    EndStream();
    return result;
}

}  // namespace downloader
