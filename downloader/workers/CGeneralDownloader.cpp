#include "downloader/workers/CGeneralDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <cstring>
#include <exception>
#include <memory>

#include "common/ResultCodes.h"
#include "downloader/task/CConfig.h"

namespace downloader {
namespace {

constexpr int32_t kBlockSize = CWriteRequest::kBufferSize;

// Reads of at most this many bytes are gathered before they are written.
int64_t SmallReadThreshold(int64_t done, int64_t length) {
    const int64_t d = done - length;
    if (d <= 4096) {
        return 512;
    }
    return d <= 8192 ? 1024 : 8192;
}

}  // namespace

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

void CGeneralDownloader::SetSpeedLimit(double limit) {
    common::CLock lock(mutex_);
    savedLimit_ = limit;
    CSpeedControlImpl::SetSpeedLimit(limit);
}

void CGeneralDownloader::SetLimitEnabled(bool enabled) {
    common::CLock lock(mutex_);
    savedLimiting_ = enabled;
    CSpeedControlImpl::SetLimitEnabled(enabled);
}

bool CGeneralDownloader::IsLimitEnabled() const {
    common::CLock lock(mutex_);
    return savedLimiting_;
}

bool CGeneralDownloader::CheckWriterBacklog(int32_t count) {
    double limit = 0.0;
    if (count < kBacklogLow) {
        common::CLock lock(mutex_);
        if (savedLimiting_) {
            CSpeedControlImpl::SetSpeedLimit(savedLimit_);
        }
        CSpeedControlImpl::SetLimitEnabled(savedLimiting_);
        throttled_.store(false);
        return false;
    } else if (count < kBacklogHigh) {
        limit = 8.0;
    } else if (count < kBacklogSevere) {
        limit = 2.0;
    } else {
        limit = 0.1;
    }
    CSpeedControlImpl::SetSpeedLimit(limit);
    CSpeedControlImpl::SetLimitEnabled(true);
    throttled_.store(true);
    return true;
}

int32_t CGeneralDownloader::SubmitWrite(WriteRequestPtr request, uint64_t token, int32_t length,
                                        int64_t offset) {
    request->SetToken(token);
    request->SetLength(length);
    request->SetSkip(0);
    request->SetOffset(offset);
    return GetWriter()->Write(request);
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

void CGeneralDownloader::RecordBroken(common::CResult& result) {
    const std::string reason = GetWaker().TakeFailure();
    const std::string message =
        reason.empty() ? std::string("Connection broken") : "Connection broken: " + reason;
    result.AddError(common::kConnectionBroken, message);
    Poco::Logger::root().error(message);
}

int64_t CGeneralDownloader::InitialReadSize() const {
    // Without a limit AdjustReadSize answers the maximum at the first
    // measurement anyway; starting there spares a second of tiny reads.
    if (!CSpeedControlImpl::IsLimitEnabled() || !(GetSpeedLimit() > 0.0)) {
        return GetMaxReadSize();
    }
    return GetMinReadSize();
}

common::CResult& CGeneralDownloader::Receive(common::CResult& result) {
    result.SetName("DownloadImpl");
    ProgressPtr progress = GetProgress();
    const SegmentPtr segment = progress->GetInfo().GetSegment();
    const uint64_t token = progress->GetInfo().GetWriteToken();
    WriteRequestPtr current;
    try {
        if (GetWriter().isNull()) {
            result.AddError(common::kWriteFailed, "Failed to write file: no writer");
            Poco::Logger::root().error(result.GetResultItem()->GetMessage());
            return result;
        }
        const int64_t start = segment->GetStart();
        const int64_t end = segment->GetEnd();
        int64_t length = end >= 0 ? end - start : -1;
        const int64_t threshold = SmallReadThreshold(segment->GetDone(), length);
        const int64_t base = RemoteBase(*segment);
        const Poco::SharedPtr<CConfig> config = progress->GetInfo().GetConfig();
        const int64_t maxFileSize = config.isNull() ? 0 : config->GetMaxFileSize();
        int64_t position = ResumePoint(*segment);
        // Bytes past the resume point are fetched again; the writer advances
        // the segment only over bytes that are written contiguously from here.
        segment->RewindTo(start + position);

        std::istream* stream = nullptr;
        common::CResult opened;
        announced_ = -1;
        OpenStream(opened, stream, base + position);
        result.Append(opened);
        if (opened.GetCode() < 0) {
            return result;
        }
        if (length < 0 && announced_ >= 0) {
            // The size was not known when planned; the server names it now,
            // and a body that ends before it is a broken connection.
            length = position + announced_;
        }

        // The body's length as asked: only a body read to here leaves the
        // connection ready for another request.
        const int64_t asked = length;
        drained_ = false;
        progress->SetReceived(position);
        int64_t readSize = InitialReadSize();
        if (length > 0 && position <= length) {
            SetPercent(static_cast<double>(position) / static_cast<double>(length) * 100.0);
        }
        int64_t windowBytes = 0;
        int64_t windowMicros = 0;
        std::unique_ptr<char[]> gathered(new char[kBlockSize]());
        int32_t gatheredCount = 0;
        bool ended = false;

        // Queues the gathered small reads, which end at file offset `upTo`.
        auto submitGathered = [&](int64_t upTo) {
            WriteRequestPtr request = pool_->Acquire();
            std::memcpy(request->GetBuffer(), gathered.get(), static_cast<size_t>(gatheredCount));
            const int32_t queued = SubmitWrite(request, token, gatheredCount, upTo - gatheredCount);
            gatheredCount = 0;
            return queued;
        };
        auto checkBacklog = [&](int32_t queued) {
            const bool before = IsThrottled();
            if (CheckWriterBacklog(queued) != before) {
                readSize = AdjustReadSize(readSize, GetSpeed());
            }
        };

        while (!segment->IsComplete()) {
            if (current.isNull()) {
                current = pool_->Acquire();
            }
            const int64_t t0 = Poco::Timestamp().epochMicroseconds();
            if (TakeEndingCommand(result)) {
                break;
            }
            if (TakePause()) {
                continue;
            }

            // Another connection may have taken over the upper part of the
            // range: the loop stops at the record's end as it is now.
            if (end >= 0 && segment->GetEnd() - start < length) {
                length = segment->GetEnd() - start;
            }
            if (length >= 0 && position >= length) {
                if (gatheredCount > 0) {
                    checkBacklog(submitGathered(start + position));
                }
                SetState(DownloadState::Completed, false);
                break;
            }
            int64_t wanted = readSize;
            const bool last = length >= 0 && length - position <= readSize;
            if (last) {
                wanted = length - position;
            }
            stream->read(current->GetBuffer(), static_cast<std::streamsize>(wanted));
            const int64_t n = stream->gcount();
            // A body that runs past the largest file allowed: none of this
            // read is written.
            if (maxFileSize > 0 && start + position + n > maxFileSize) {
                if (gatheredCount > 0) {
                    checkBacklog(submitGathered(start + position));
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
            // Only a last read that got every byte it asked for ends the
            // segment; with the length unknown, the end of the stream does.
            ended = (last && n == wanted) || (length < 0 && stream->eof());
            drained_ = ended && length == asked;

            if (n == 0) {
                if (ended) {
                    if (gatheredCount > 0) {
                        checkBacklog(submitGathered(start + position));
                    }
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
                readSize = AdjustReadSize(readSize, speed);
            }

            if (n <= threshold && !ended && gatheredCount + n <= kBlockSize) {
                std::memcpy(gathered.get() + gatheredCount, current->GetBuffer(),
                            static_cast<size_t>(n));
                gatheredCount += static_cast<int32_t>(n);
                checkBacklog(GetWriter()->GetQueuedCount());
            } else {
                if (gatheredCount > 0) {
                    submitGathered(start + position);
                }
                const int32_t queued =
                    SubmitWrite(current, token, static_cast<int32_t>(n), start + position);
                current = nullptr;
                checkBacklog(queued);
            }

            position += n;
            if (length > 0 && position <= length) {
                SetPercent(static_cast<double>(position) / static_cast<double>(length) * 100.0);
            }
            progress->SetReceived(position);
            if (ended) {
                SetState(DownloadState::Completed, false);
                break;
            }
        }
    } catch (const Poco::Exception& e) {
        if (GetWaker().IsWoken() && TakeEndingCommand(result)) {
            SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
            current = nullptr;
            EndStream();
            return result;
        }
        result.AddError(common::kNetworkException, "Error Code: " + std::to_string(e.code()) +
                                                       " Error Message: " + e.displayText());
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
        SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
        return result;
    } catch (const std::exception& e) {
        result.AddError(common::kWriteFailed, std::string("Failed to write file: ") + e.what());
        Poco::Logger::root().error(result.GetResultItem()->GetMessage());
    }

    SetSpeed(0.0, Poco::Timestamp().epochMicroseconds());
    if (GetState() == DownloadState::Completed) {
        SetPercent(100.0);
        const int64_t end = segment->GetEnd();
        progress->SetReceived(end >= 0 ? end - segment->GetStart() : progress->GetReceived());
        result.AddError(common::kSuccess, "File Completed");
    }
    current = nullptr;
    EndStream();
    return result;
}

}  // namespace downloader
