/*
 * Sets up a test download file: an empty file in a temporary folder, pre-sized when the size is
 * positive, with a segment header of `count` segments and a writer whose completed writes reach
 * the ledger. Job gives each worker its segment and uses the segment's index as the write token,
 * so Ledger::OnWritten can advance that same segment. The destructor stops the writer before it
 * closes the header.
 */
#include "SegmentFile.h"

#include <Poco/Event.h>
#include <Poco/File.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace workertest {

SegmentFile::SegmentFile(int64_t size, int32_t count, bool resumable)
    : path_(dir_.File("download.bin")) {
    { std::ofstream create(path_, std::ios::binary); }
    // The stream above has already closed, so the file exists. With size -1 or 0 it stays empty.
    if (size > 0) {
        Poco::File(path_).setSize(static_cast<Poco::File::FileSize>(size));
    }
    header_ = downloader::CFileSegmentHeader::New(path_, 1);
    // A nonzero result from Create is a failure. The throw ends construction before any writer is
    // made.
    if (header_->Create(resumable, 1, count, size) != 0) {
        throw std::runtime_error("segment header not created");
    }
    writer_ = new downloader::CFileWriter(path_, size);
    writer_->SetListener(&ledger_);
}

void SegmentFile::ReopenWriter(std::shared_ptr<downloader::IFileSystem> fileSystem,
                               int64_t maxQueuedBytes) {
    CloseWriter();
    // The length comes from the header, not from the constructor's argument. CloseWriter runs
    // first, so the old writer has stopped before the new one opens the file.
    writer_ = new downloader::CFileWriter(path_, header_->GetFileSize(), std::move(fileSystem));
    writer_->SetListener(&ledger_);
    writer_->SetMaxQueuedBytes(maxQueuedBytes);
}

void SegmentFile::Ledger::OnWritten(uint64_t token, int64_t offset, int64_t length) {
    // The token is the index that Job set. An index outside the segments makes at() throw.
    file_.Segment(static_cast<int32_t>(token))->Advance(offset, length);
}

SegmentFile::~SegmentFile() {
    CloseWriter();
    header_->Close();
}

void SegmentFile::CloseWriter() {
    if (!writer_.isNull()) {
        Poco::Event done;
        writer_->Stop(&done);
        // It waits at most 10 s, and the writer is dropped whether or not `done` was signalled.
        done.tryWait(10000);
        writer_ = nullptr;
    }
}

downloader::SegmentPtr SegmentFile::Segment(int32_t index) const {
    return header_->GetSegments().at(static_cast<size_t>(index));
}

void SegmentFile::WriteAt(int64_t offset, const std::string& bytes) const {
    // Opened for reading and writing, so the file is not truncated and bytes outside the range
    // stay.
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string SegmentFile::FinishAndRead() {
    Poco::Event done;
    writer_->Finish(&done);
    // On time-out it throws before writer_ is cleared, so the destructor still stops the writer.
    if (!done.tryWait(20000)) {
        throw std::runtime_error("writer did not finish");
    }
    writer_ = nullptr;
    return testsupport::ReadFile(path_);
}

downloader::CInfo SegmentFile::Job(const std::string& url, int32_t index,
                                   downloader::IDownloadListener* listener,
                                   const Poco::SharedPtr<downloader::CConfig>& config) const {
    downloader::CInfo job;
    job.SetConfig(config);
    job.SetUrl(url);
    job.SetSegment(Segment(index));
    job.SetWriteToken(static_cast<uint64_t>(index));
    job.SetListener(listener);
    job.SetRangeSource(&ledger_);
    job.SetLease(std::make_shared<Lease>(Segment(index)));
    return job;
}

}  // namespace workertest
