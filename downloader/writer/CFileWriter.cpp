#include "downloader/writer/CFileWriter.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <chrono>
#include <utility>

#include "common/ResultCodes.h"
#include "downloader/writer/CPosixFileSystem.h"

namespace downloader {

CFileWriter::CFileWriter(const std::string& path, int64_t length)
    : CFileWriter(path, length, CPosixFileSystem::Instance()) {}

CFileWriter::CFileWriter(const std::string& path, int64_t length,
                         std::shared_ptr<IFileSystem> fileSystem)
    : path_(path),
      requestBufferSize_(RequestBufferSizeFor(length)),
      file_(new CFile(path, std::move(fileSystem))) {
    Poco::Logger& log = Poco::Logger::root();
    log.debug("Write request buffer size: " + std::to_string(requestBufferSize_));
    const int32_t opened = file_->Open();
    if (opened == common::kFileLocked) {
        log.error("File is locked: " + path_);
        throw Poco::Exception("File is locked", common::kFileLocked);
    }
    if (opened == common::kFileNotFound) {
        log.error("File not Found: " + path_);
        throw Poco::Exception("File not Found", common::kFileNotFound);
    }
    // Any other failure leaves the file closed: the first write then fails
    // and reports it through GetError and the listener.
    file_->SetListener(this);
    thread_.setPriority(Poco::Thread::PRIO_HIGHEST);
    thread_.start(*this);
}

CFileWriter::~CFileWriter() {
    stop_ = true;
    if (thread_.isRunning()) {
        Stop(nullptr);
    }
    thread_.join();
    file_->Close(true);
}

int32_t CFileWriter::RequestBufferSizeFor(int64_t length) {
    constexpr int64_t kBlock = 8192;
    const int64_t size = (length / kBlock) / 100;
    if (size > kMaxRequestBufferSize) {
        return kMaxRequestBufferSize;
    }
    return size < 1 ? 1 : static_cast<int32_t>(size);
}

void CFileWriter::SetMaxQueuedBytes(int64_t bytes) {
    maxQueuedBytes_ = bytes < 1 ? 1 : bytes;
}

int64_t CFileWriter::GetQueuedBytes() const {
    return pendingBytes_;
}

int32_t CFileWriter::Write(const WriteRequestPtr& request, const std::atomic<bool>* cancelled) {
    common::CLock lock(requestMutex_);
    if (request->GetSkip() != 0) {
        return queuedCount_;
    }
    const int64_t length = request->GetLength();
    if (pendingBytes_ > 0 && pendingBytes_ + length > maxQueuedBytes_ && !stop_) {
        ++waiting_;
        while (pendingBytes_ > 0 && pendingBytes_ + length > maxQueuedBytes_ && !stop_) {
            if (cancelled != nullptr && cancelled->load()) {
                --waiting_;
                // The wake-up this waiter may have taken goes to the next.
                space_.notify_one();
                return kWaitEnded;
            }
            // The writer may be waiting for a fuller batch: this wait is reason
            // enough to write.
            wake_.set();
            // Every change that ends the wait notifies; the bound only guards
            // against a lost one.
            space_.wait_for(requestMutex_, std::chrono::milliseconds(kIdleWaitMs));
        }
        --waiting_;
    }
    incoming_.insert(request);
    pendingBytes_ += length;
    const int32_t queued = ++queuedCount_;
    if (waiting_ > 0 && pendingBytes_ < maxQueuedBytes_) {
        // Room is left: the next waiter tries (see ReleasePending).
        space_.notify_one();
    }
    // Only a batch the writer would write wakes it: woken for less, it would
    // look, find too little and sleep again (a wake-up and a taken lock per
    // request, most of the writer's switches). Less waits for the idle time.
    if (BatchReady()) {
        wake_.set();
    }
    return queued;
}

bool CFileWriter::BatchReady() const {
    // A producer waiting for room waits for this batch, however small its
    // requests are.
    return incoming_.size() >= static_cast<size_t>(requestBufferSize_) ||
           pendingBytes_ >= (maxQueuedBytes_ + 3) / 4 || waiting_ > 0;
}

void CFileWriter::WakeWaiters() {
    common::CLock lock(requestMutex_);
    space_.notify_all();
}

void CFileWriter::ReleasePending(int64_t bytes) {
    common::CLock lock(requestMutex_);
    pendingBytes_ -= bytes;
    // Each write wakes one waiting producer, and a producer let in wakes the
    // next while room is left: waiters go in one after another as room comes,
    // instead of all of them waking to find room for a few.
    if (waiting_ > 0) {
        space_.notify_one();
    }
}

void CFileWriter::Finish(Poco::Event* done) {
    done_ = done;
    cancel_ = false;
    {
        common::CLock lock(commandMutex_);
        commands_.push_back(kFinish);
    }
    wake_.set();
}

void CFileWriter::Stop(Poco::Event* done) {
    cancel_ = true;
    stop_ = true;
    done_ = done;
    {
        common::CLock lock(commandMutex_);
        commands_.push_front(kStop);
    }
    wake_.set();
    // Producers waiting for room give up waiting: nothing more is written.
    WakeWaiters();
}

void CFileWriter::SetListener(IFileWriterListener* listener) {
    listener_ = listener;
}

int32_t CFileWriter::GetQueuedCount() const {
    return queuedCount_;
}

int32_t CFileWriter::GetError() const {
    return error_;
}

void CFileWriter::run() {
    while (!stop_) {
        const Poco::Timestamp waitStart;
        const bool woken = wake_.tryWait(kIdleWaitMs);
        // A wake that comes this late counts as the idle time-out: the data
        // has waited long enough, write it whatever was commanded.
        if (woken && !waitStart.isElapsed(kIdleWaitMs * 1000)) {
            bool writeNow = false;
            {
                common::CLock commandLock(commandMutex_);
                common::CLock requestLock(requestMutex_);
                if (!commands_.empty() && commands_.front() == kStop) {
                    break;
                }
                if (incoming_.empty() && !commands_.empty() && commands_.back() == kFinish) {
                    break;
                }
                if (!commands_.empty() && commands_.front() == kFinish) {
                    // Only the finish batch is left to write.
                    stop_ = true;
                    writeNow = true;
                } else {
                    writeNow = BatchReady();
                }
            }
            if (!writeNow) {
                continue;
            }
        }
        WriteBatch();
    }
    file_->Close(cancel_);
    // The listener before the event: whoever waits on the event may release
    // the listener right after.
    if (IFileWriterListener* listener = listener_) {
        listener->OnWriterFinished();
    }
    if (Poco::Event* done = done_) {
        done->set();
    }
}

void CFileWriter::WriteBatch() {
    {
        common::CLock lock(requestMutex_);
        if (incoming_.empty()) {
            return;
        }
        incoming_.swap(outgoing_);
        queuedCount_ = 0;
    }
    while (!outgoing_.empty()) {
        // After a failed write nothing more is written: a request behind the
        // failed one would be reported over the hole it left.
        if (IsStopCommanded() || error_ != 0) {
            // Dropped: its bytes are no longer pending either.
            int64_t dropped = 0;
            for (const WriteRequestPtr& request : outgoing_) {
                dropped += request->GetLength();
            }
            outgoing_.clear();
            ReleasePending(dropped);
            return;
        }
        const int64_t start = (*outgoing_.begin())->GetOffset();
        const int32_t written = WriteNextRun();
        const int64_t end = run_.back()->GetOffset() + run_.back()->GetLength();
        run_.clear();
        // The buffers went back to their pool before the room is announced.
        ReleasePending(end - start);
        if (written != 0) {
            RecordError(written, file_->GetLastErrorMessage());
        }
    }
}

int32_t CFileWriter::WriteNextRun() {
    const int64_t start = (*outgoing_.begin())->GetOffset();
    if ((*outgoing_.begin())->IsPiped()) {
        // Its bytes are in its pipe: a write of its own.
        run_.assign(1, *outgoing_.begin());
        outgoing_.erase(outgoing_.begin());
        return file_->WriteFromPipe(start, run_[0]->GetPipeOut(), run_[0]->GetLength());
    }
    // Requests that lie back to back go to the disk in one gathered write;
    // each is still reported (and advances its segment) on its own.
    std::vector<struct iovec> pieces;
    int64_t next = start;
    for (auto it = outgoing_.begin(); it != outgoing_.end() && (*it)->GetOffset() == next &&
                                      !(*it)->IsPiped() && run_.size() < kMaxRun;
         it = outgoing_.erase(it)) {
        const WriteRequestPtr& request = *it;
        iovec piece{};
        piece.iov_base = const_cast<char*>(request->GetBuffer());
        piece.iov_len = static_cast<size_t>(request->GetLength());
        pieces.push_back(piece);
        next += request->GetLength();
        run_.emplace_back(request);
    }
    return file_->WriteRun(start, pieces);
}

bool CFileWriter::IsStopCommanded() {
    common::CLock lock(commandMutex_);
    return !commands_.empty() && commands_.front() == kStop;
}

void CFileWriter::OnWriteCompleted(std::size_t piece) {
    IFileWriterListener* listener = listener_;
    if (listener == nullptr || piece >= run_.size()) {
        return;
    }
    const WriteRequestPtr& written = run_[piece];
    listener->OnWritten(written->GetToken(), written->GetOffset(), written->GetLength());
}

void CFileWriter::RecordError(int32_t code, const std::string& message) {
    int32_t none = 0;
    if (!error_.compare_exchange_strong(none, code)) {
        // Already reported; later failures only trace.
        Poco::Logger::root().debug(message);
        return;
    }
    Poco::Logger::root().error(message);
    if (IFileWriterListener* listener = listener_) {
        listener->OnWriterError(code, message);
    }
}

}  // namespace downloader
