// writer_bench [folder] [MiB]: pushes MiB (default 1024) of 8 KiB write
// requests from 10 threads through one file writer, the way 10 connection
// workers feed it, and compares its throughput with one thread writing the
// same amount sequentially in 8 KiB blocks. Both runs end with fsync, so the
// figures include getting the data to the disk.

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/CWriteRequest.h"

namespace {

constexpr int kThreads = 10;
// Each request carries at most one buffer of this size, and the sequential run writes blocks of
// the same size so both runs issue equal-sized writes.
constexpr int64_t kBlock = downloader::CWriteRequest::kBufferSize;

using Clock = std::chrono::steady_clock;

// Uses decimal megabytes while the size is set in MiB. For example, 1073741824 bytes written in 2
// s gives about 536.9 MB/s.
double MegabytesPerSecond(int64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// Opens the file again by path. On POSIX, fsync on any descriptor for the file flushes its data,
// including data written through the writer's own descriptor. Any failure ends the benchmark with
// status 1.
void Fsync(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::perror("fsync");
        std::exit(1);
    }
    ::close(fd);
}

// Advances the segment whose index a completed write names, as the task does.
class Ledger : public downloader::IFileWriterListener {
  public:
    explicit Ledger(std::vector<downloader::SegmentPtr> segments)
        : segments_(std::move(segments)) {}
    // The token is the segment index that each producer stamps on its requests. at() throws for an
    // index outside the list.
    void OnWritten(uint64_t token, int64_t offset, int64_t length) override {
        segments_.at(static_cast<size_t>(token))->Advance(offset, length);
    }
    void OnWriterFinished() override {}

  private:
    const std::vector<downloader::SegmentPtr> segments_;
};

// Ten producers, one writer; each producer fills its own segment in order.
double RunWriter(const std::string& path, int64_t size) {
    // Creates the output, or truncates it to zero bytes, before the segment header and writer are
    // set up for that path.
    std::FILE* created = std::fopen(path.c_str(), "wb");
    if (created == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(created);
    downloader::HeaderPtr header = downloader::CFileSegmentHeader::New(path, 0);
    // Asks for kThreads segments covering size bytes. One producer thread is then started for each
    // segment returned.
    if (header->Create(true, 0, kThreads, size) != 0) {
        std::fprintf(stderr, "cannot create the segment header\n");
        std::exit(1);
    }
    const std::vector<downloader::SegmentPtr> segments = header->GetSegments();

    // Timing starts before the ledger and writer are built, so their setup counts toward the
    // writer's figure.
    const Clock::time_point start = Clock::now();
    Ledger ledger(segments);
    downloader::CFileWriter writer(path, size);
    writer.SetListener(&ledger);
    std::vector<std::thread> producers;
    for (const downloader::SegmentPtr& segment : segments) {
        // The segment pointer is copied into each thread and the writer is shared by reference.
        // The last request of a segment is shortened to what remains before its end.
        producers.emplace_back([&writer, segment] {
            for (int64_t offset = segment->GetStart(); offset < segment->GetEnd();
                 offset += kBlock) {
                downloader::WriteRequestPtr request = downloader::AcquireWriteRequest();
                const int64_t length = std::min(kBlock, segment->GetEnd() - offset);
                // memset keeps only the low byte, so block 3 is filled with 3 and block 256 with 0
                // again.
                std::memset(request->GetBuffer(), static_cast<int>(offset / kBlock),
                            static_cast<size_t>(length));
                request->SetOffset(offset);
                request->SetLength(static_cast<int32_t>(length));
                request->SetSkip(0);
                request->SetToken(static_cast<uint64_t>(segment->GetIndex()));
                writer.Write(request);
            }
        });
    }
    // Every request is handed to the writer before Finish is called.
    for (std::thread& producer : producers) {
        producer.join();
    }
    // Waiting on the event before fsync makes the measured time include draining the writer's
    // queue and flushing to disk.
    Poco::Event done;
    writer.Finish(&done);
    done.wait();
    Fsync(path);
    const Clock::duration elapsed = Clock::now() - start;

    // CheckComplete tests the progress that the ledger advanced, so each segment must have been
    // written through to its end.
    if (writer.GetError() != 0 || header->CheckComplete().GetCode() != 0) {
        std::fprintf(stderr, "the writer did not complete every segment (error %d)\n",
                     writer.GetError());
        std::exit(1);
    }
    header->Close();
    // Only the header file is deleted here; main removes the output.
    Poco::File(header->GetHeaderPath()).remove();
    return MegabytesPerSecond(size, elapsed);
}

double RunSequential(const std::string& path, int64_t size) {
    std::vector<char> block(kBlock, 'x');
    const Clock::time_point start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // Writes whole blocks only. With 8 KiB blocks, the default 1024 MiB takes 131072 writes.
    for (int64_t done = 0; done < size; done += kBlock) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::perror("write");
            std::exit(1);
        }
    }
    ::fsync(fd);
    ::close(fd);
    return MegabytesPerSecond(size, Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : Poco::Path::temp();
    const int64_t mebibytes = argc > 2 ? std::atoll(argv[2]) : 1024;
    // For example, the default 1024 gives 1073741824 bytes. An argument that is not a number gives
    // 0.
    const int64_t size = mebibytes * 1024 * 1024;
    const std::string writerPath = Poco::Path(folder, "writer_bench.writer").toString();
    const std::string plainPath = Poco::Path(folder, "writer_bench.plain").toString();

    // Each file is removed before the next run, so the two outputs never occupy the disk together.
    const double plain = RunSequential(plainPath, size);
    Poco::File(plainPath).remove();
    const double writer = RunWriter(writerPath, size);
    Poco::File(writerPath).remove();

    std::printf("bytes:                 %lld (%lld MiB, 8 KiB requests, %d threads)\n",
                static_cast<long long>(size), static_cast<long long>(mebibytes), kThreads);
    std::printf("plain sequential write: %.1f MB/s\n", plain);
    std::printf("file writer:            %.1f MB/s\n", writer);
    // A value above 1 means the file writer outran the single sequential writer.
    std::printf("ratio writer/plain:     %.2f\n", writer / plain);
    return 0;
}
