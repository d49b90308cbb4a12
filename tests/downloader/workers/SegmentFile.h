#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <utility>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/CInfo.h"
#include "downloader/writer/CFileWriter.h"
#include "support/TempDir.h"

namespace workertest {

// Used by the test thread; the writer it owns has its own thread.
//
// A pre-allocated segment file with its segment header and a real writer, in
// a temporary folder. Destruction stops the writer, then closes the header.
class SegmentFile {
  public:
    // size -1: a single segment of unknown length in an empty file.
    SegmentFile(int64_t size, int32_t count, bool resumable);
    ~SegmentFile();
    SegmentFile(const SegmentFile&) = delete;
    SegmentFile& operator=(const SegmentFile&) = delete;

    const std::string& Path() const { return path_; }
    const downloader::HeaderPtr& Header() const { return header_; }
    const downloader::WriterPtr& Writer() const { return writer_; }
    downloader::SegmentPtr Segment(int32_t index) const;
    // Puts bytes into the file at offset (behind the writer's back).
    void WriteAt(int64_t offset, const std::string& bytes) const;
    // Stops the writer (dropping what is queued) and releases the file's lock.
    void CloseWriter();
    // Replaces the writer with one that writes through `fileSystem` and holds
    // at most maxQueuedBytes.
    void ReopenWriter(std::shared_ptr<downloader::IFileSystem> fileSystem, int64_t maxQueuedBytes);
    // The writer writes what is queued and ends; then the file's bytes.
    std::string FinishAndRead();
    // The job of one worker for one segment.
    downloader::CInfo Job(const std::string& url, int32_t index,
                          downloader::IDownloadListener* listener,
                          const Poco::SharedPtr<downloader::CConfig>& config) const;

  private:
    // Advances the segment whose index a completed write's token names, as
    // the task does; a worker keeps to its one range and source.
    class Ledger : public downloader::IFileWriterListener, public downloader::IRangeSource {
      public:
        explicit Ledger(const SegmentFile& file) : file_(file) {}
        void OnWritten(uint64_t token, int64_t offset, int64_t length) override;
        void OnWriterFinished() override {}
        bool OnRangeDone(downloader::CDownloader*, downloader::CInfo&) override { return false; }
        int64_t TakeOverWaitMicros(downloader::CDownloader*, const downloader::CInfo&) override {
            return 0;
        }
        bool OnRefused(downloader::CDownloader*) override { return false; }
        bool OnSourceFailed(downloader::CDownloader*, downloader::CInfo&, int32_t) override {
            return false;
        }

      private:
        const SegmentFile& file_;
    };
    // A job's hold on its segment: each request goes to the segment's end,
    // and an attempt rewinds the segment where it begins, as the task does.
    class Lease final : public downloader::IRangeLease {
      public:
        explicit Lease(downloader::SegmentPtr segment) : segment_(std::move(segment)) {}
        int64_t Claim(int64_t, int64_t) override { return -1; }
        void Received(int64_t) override {}
        void Rewind(int64_t from) override { segment_->RewindTo(from); }

      private:
        const downloader::SegmentPtr segment_;
    };

    testsupport::TempDir dir_;
    std::string path_;
    downloader::HeaderPtr header_;
    // Outlives the writer; jobs point at it.
    mutable Ledger ledger_{*this};
    downloader::WriterPtr writer_;
};

}  // namespace workertest
