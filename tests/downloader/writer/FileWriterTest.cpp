#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Timestamp.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "WriterDoubles.h"
#include "common/ResultCodes.h"
#include "downloader/writer/CFileWriter.h"
#include "downloader/writer/CPosixFileSystem.h"
#include "downloader/writer/CWriteGate.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

using testing_doubles::FaultyFileSystem;
using testing_doubles::MakeRequest;
using testing_doubles::MakeSegment;
using testing_doubles::RecordingListener;

constexpr long kTimeoutMs = 20000;
// Part-mode segments start behind the 77-byte part header.
constexpr int64_t kBase = CFilePart::kHeaderLength;
// A length whose batch size (640) is never reached by these tests: requests
// stay queued until Finish or Stop.
constexpr int64_t kLargeFile = int64_t{640} * 8192 * 100;

std::string Block(char c, size_t n = 8192) {
    return std::string(n, c);
}

// A temporary file, a fault-injecting file system and a listener.
class FileWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::WriteFile(path_, ""); }

    std::unique_ptr<CFileWriter> MakeWriter(int64_t length) {
        auto writer = std::make_unique<CFileWriter>(path_, length, fs_);
        writer->SetListener(&listener_);
        return writer;
    }

    // Finish (or Stop) and wait for the done event.
    void Finish(CFileWriter& writer) {
        Poco::Event done;
        writer.Finish(&done);
        ASSERT_TRUE(done.tryWait(kTimeoutMs));
    }

    testsupport::TempDir dir_;
    std::string path_ = dir_.File("data.bin");
    std::shared_ptr<FaultyFileSystem> fs_ = std::make_shared<FaultyFileSystem>();
    RecordingListener listener_;
};

struct BatchCase {
    int64_t length;
    int32_t expected;
};

class BatchSizeTest : public FileWriterTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchSizeTest, FollowsFileLength) {
    auto writer = MakeWriter(GetParam().length);
    EXPECT_EQ(GetParam().expected, writer->GetRequestBufferSize());
    Finish(*writer);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BatchSizeTest,
                         ::testing::ValuesIn(std::vector<BatchCase>{
                             {-1, 1},
                             {0, 1},
                             {8192 * 100 - 1, 1},
                             {8192 * 200 - 1, 1},
                             {8192 * 200, 2},
                             {int64_t{8192} * 100 * 640 - 1, 639},
                             {int64_t{8192} * 100 * 640, 640},
                             {int64_t{1} << 40, 640},
                         }));

// True once done() holds, false after kTimeoutMs.
template <class Done>
bool WaitUntil(Done done) {
    const Poco::Timestamp started;
    while (!done()) {
        if (started.isElapsed(kTimeoutMs * 1000)) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// How a producer's wait for room in the queue ends.
enum class WaitEnd { Room, GateWake, WriterStop };

struct WaitEndCase {
    const char* name;
    WaitEnd how;
    bool queued;   // what the producer is told
    bool written;  // the waiting request reaches the file
};

class BackPressureTest : public FileWriterTest,
                         public ::testing::WithParamInterface<WaitEndCase> {};

TEST_P(BackPressureTest, ProducerWaitsWhileTheQueuedBytesWouldPassTheBound) {
    const WaitEndCase& c = GetParam();
    fs_->BlockFirstWrite();
    auto writer = MakeWriter(0);  // batch size 1
    writer->SetMaxQueuedBytes(3 * 8192);
    const SegmentPtr segment = MakeSegment(path_, 4 * 8192);
    listener_.Track(segment);
    // The first request is taken at once and its write blocks; its bytes
    // count until they are on disk.
    writer->Write(MakeRequest(kBase, Block('a'), segment));
    ASSERT_TRUE(fs_->WaitUntilBlocked(kTimeoutMs));
    writer->Write(MakeRequest(kBase + 8192, Block('b'), segment));
    writer->Write(MakeRequest(kBase + 2 * 8192, Block('c'), segment));
    EXPECT_EQ(3 * 8192, writer->GetQueuedBytes());
    EXPECT_EQ(0, writer->GetWaitingCount()) << "up to the bound nobody waits";

    CWriteGate gate;
    std::atomic<int> outcome{0};  // 0: still in Submit, 1: queued, 2: not queued
    std::thread producer([&] {
        const bool queued =
            gate.Submit(*writer, MakeRequest(kBase + 3 * 8192, Block('d'), segment));
        outcome = queued ? 1 : 2;
    });
    ASSERT_TRUE(WaitUntil([&] { return writer->GetWaitingCount() == 1; }));
    EXPECT_EQ(0, outcome.load());
    EXPECT_EQ(2, writer->GetQueuedCount()) << "the waiting request is not queued yet";

    Poco::Event stopped;
    switch (c.how) {
        case WaitEnd::Room:
            fs_->Release();
            break;
        case WaitEnd::GateWake:
            gate.Wake();
            break;
        case WaitEnd::WriterStop:
            writer->Stop(&stopped);
            break;
    }
    producer.join();
    EXPECT_EQ(c.queued ? 1 : 2, outcome.load());
    EXPECT_EQ(0, writer->GetWaitingCount());
    fs_->Release();
    if (c.how == WaitEnd::WriterStop) {
        ASSERT_TRUE(stopped.tryWait(kTimeoutMs));
    } else {
        Finish(*writer);
    }

    const std::string data = testsupport::ReadFile(path_);
    ASSERT_GE(data.size(), static_cast<size_t>(kBase + 8192));
    EXPECT_TRUE(data.substr(kBase, 8192) == Block('a'));
    if (c.how != WaitEnd::WriterStop) {
        EXPECT_TRUE(data.substr(kBase, 3 * 8192) == Block('a') + Block('b') + Block('c'));
    }
    const bool hasD = data.size() >= static_cast<size_t>(kBase + 4 * 8192) &&
                      data.substr(kBase + 3 * 8192, 8192) == Block('d');
    EXPECT_EQ(c.written, hasD);
    // The segment covers exactly what is on disk.
    const int64_t expectedEnd = c.how == WaitEnd::WriterStop ? kBase + 8192
                                : c.written                  ? kBase + 4 * 8192
                                                             : kBase + 3 * 8192;
    EXPECT_EQ(expectedEnd, segment->GetCurrent());
}

INSTANTIATE_TEST_SUITE_P(Ends, BackPressureTest,
                         ::testing::ValuesIn(std::vector<WaitEndCase>{
                             {"RoomAfterTheWrite", WaitEnd::Room, true, true},
                             {"GateWokenByAStop", WaitEnd::GateWake, false, false},
                             {"WriterStopped", WaitEnd::WriterStop, true, false},
                         }),
                         [](const ::testing::TestParamInfo<WaitEndCase>& info) {
                             return std::string(info.param.name);
                         });

// Producers waiting for room go in one after another as the writer frees
// it: each write wakes one, and one let in wakes the next while room is left.
// A lost wake-up would leave a producer waiting for the idle bound (10 s),
// far past the bound here.
TEST_F(FileWriterTest, EveryWaitingProducerGetsInAsRoomComes) {
    constexpr int kWaiting = 4;
    fs_->BlockFirstWrite();
    auto writer = MakeWriter(0);  // batch size 1
    writer->SetMaxQueuedBytes(2 * 8192);
    const SegmentPtr segment = MakeSegment(path_, (2 + kWaiting) * 8192);
    listener_.Track(segment);
    writer->Write(MakeRequest(kBase, Block('a'), segment));
    ASSERT_TRUE(fs_->WaitUntilBlocked(kTimeoutMs));
    writer->Write(MakeRequest(kBase + 8192, Block('b'), segment));
    std::atomic<int> queued{0};
    std::vector<std::thread> producers;
    for (int i = 0; i < kWaiting; ++i) {
        producers.emplace_back([&, i] {
            const int64_t at = kBase + (2 + i) * 8192;
            if (writer->Write(MakeRequest(at, Block(static_cast<char>('c' + i)), segment)) > 0) {
                ++queued;
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return writer->GetWaitingCount() == kWaiting; }));
    const Poco::Timestamp released;
    fs_->Release();
    ASSERT_TRUE(WaitUntil([&] {
        return queued == kWaiting || released.isElapsed(CFileWriter::kIdleWaitMs * 1000 / 2);
    }));
    EXPECT_EQ(kWaiting, queued.load()) << "a waiting producer missed its wake-up";
    for (std::thread& producer : producers) {
        producer.join();
    }
    Finish(*writer);
    const std::string data = testsupport::ReadFile(path_);
    EXPECT_TRUE(data.substr(kBase) ==
                Block('a') + Block('b') + Block('c') + Block('d') + Block('e') + Block('f'));
}

// A small request alone does not make a batch worth writing; a producer whose
// large request then waits for room does: the writer writes at once instead
// of leaving both waiting for its idle time-out.
TEST_F(FileWriterTest, AWaitingProducerGetsTheBatchWrittenHoweverSmall) {
    auto writer = MakeWriter(kLargeFile);
    writer->SetMaxQueuedBytes(4 * 8192);
    const SegmentPtr segment = MakeSegment(path_, 5 * 8192);
    listener_.Track(segment);
    writer->Write(MakeRequest(kBase, std::string(100, 'a'), segment));
    EXPECT_EQ(1, writer->GetQueuedCount()) << "too little to write yet";

    const Poco::Timestamp started;
    writer->Write(MakeRequest(kBase + 100, Block('b', 4 * 8192), segment));
    // The writer's idle time-out is 10 s; the wait ends when the small
    // request is written.
    EXPECT_FALSE(started.isElapsed(5 * 1000 * 1000)) << "the producer waited for the time-out";
    Finish(*writer);
    EXPECT_EQ(kBase + 100 + 4 * 8192, segment->GetCurrent());
}

TEST_F(FileWriterTest, WokenGateQueuesWithoutWaitWhileThereIsRoom) {
    auto writer = MakeWriter(kLargeFile);
    writer->SetMaxQueuedBytes(2 * 8192);
    const SegmentPtr segment = MakeSegment(path_, 2 * 8192);
    listener_.Track(segment);
    CWriteGate gate;
    gate.Wake();
    EXPECT_TRUE(gate.Submit(*writer, MakeRequest(kBase, Block('a'), segment)));
    Finish(*writer);
    // A queue that holds nothing takes a request larger than the bound.
    auto second = MakeWriter(kLargeFile);
    second->SetMaxQueuedBytes(100);
    EXPECT_TRUE(gate.Submit(*second, MakeRequest(kBase + 8192, Block('b'), segment)));
    Finish(*second);
    EXPECT_EQ(kBase + 2 * 8192, segment->GetCurrent());
}

TEST_F(FileWriterTest, FinishWritesQueuedRequestsInAscendingOrder) {
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 5 * 8192);
    listener_.Track(segment);
    const int order[] = {3, 0, 4, 1, 2};
    int32_t queued = 0;
    for (int i : order) {
        queued = writer->Write(
            MakeRequest(kBase + i * 8192, Block(static_cast<char>('a' + i)), segment));
    }
    EXPECT_EQ(5, queued);
    EXPECT_EQ(5, writer->GetQueuedCount());
    EXPECT_EQ(kBase, segment->GetCurrent()) << "nothing written before the batch";
    Finish(*writer);

    EXPECT_EQ((std::vector<int64_t>{kBase, kBase + 8192, kBase + 2 * 8192, kBase + 3 * 8192,
                                    kBase + 4 * 8192}),
              fs_->CallOffsets());
    EXPECT_EQ(kBase + 5 * 8192, segment->GetCurrent());
    EXPECT_EQ(segment->GetCurrent(), segment->GetEnd());  // written to its end
    EXPECT_EQ(
        std::string(kBase, '\0') + Block('a') + Block('b') + Block('c') + Block('d') + Block('e'),
        testsupport::ReadFile(path_));
    EXPECT_EQ(1, listener_.Finished());
    EXPECT_EQ(0, writer->GetError());
}

TEST_F(FileWriterTest, FinishWithNothingQueuedEndsAndReleasesTheLock) {
    auto writer = MakeWriter(kLargeFile);
    Finish(*writer);
    EXPECT_EQ(1, listener_.Finished());
    EXPECT_TRUE(fs_->Calls().empty());
    // The file is closed, so another writer may take it.
    CFileWriter second(path_, 0);
    Poco::Event done;
    second.Finish(&done);
    EXPECT_TRUE(done.tryWait(kTimeoutMs));
}

TEST_F(FileWriterTest, BatchIsTakenWhenBufferSizeIsReached) {
    fs_->BlockFirstWrite();
    auto writer = MakeWriter(8192 * 300);  // batch size 3
    ASSERT_EQ(3, writer->GetRequestBufferSize());
    const SegmentPtr segment = MakeSegment(path_, 3 * 8192);
    listener_.Track(segment);
    writer->Write(MakeRequest(kBase + 2 * 8192, Block('c'), segment));
    writer->Write(MakeRequest(kBase, Block('a'), segment));
    writer->Write(MakeRequest(kBase + 8192, Block('b'), segment));
    // The third request triggers the batch without Finish.
    ASSERT_TRUE(fs_->WaitUntilBlocked(kTimeoutMs));
    EXPECT_EQ(0, writer->GetQueuedCount()) << "the whole set was swapped out";
    fs_->Release();
    Finish(*writer);
    EXPECT_EQ((std::vector<int64_t>{kBase, kBase + 8192, kBase + 2 * 8192}), fs_->CallOffsets());
    EXPECT_EQ(segment->GetCurrent(), segment->GetEnd());  // written to its end
}

TEST_F(FileWriterTest, DuplicateOffsetsAreBothWrittenInArrivalOrder) {
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 8);
    listener_.Track(segment);
    EXPECT_EQ(1, writer->Write(MakeRequest(kBase, "aaaa", segment)));
    // A resumed connection sends the same offset again, with more bytes.
    EXPECT_EQ(2, writer->Write(MakeRequest(kBase, "bbbbbbbb", segment)));
    Finish(*writer);
    EXPECT_EQ(2u, fs_->Calls().size());
    EXPECT_EQ(std::string(kBase, '\0') + "bbbbbbbb", testsupport::ReadFile(path_));
    EXPECT_EQ(kBase + 8, segment->GetCurrent());
}

TEST_F(FileWriterTest, SkippedRequestIsNeitherQueuedNorWritten) {
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 8);
    listener_.Track(segment);
    WriteRequestPtr request = MakeRequest(kBase, "skipped!", segment);
    request->SetSkip(1);
    EXPECT_EQ(0, writer->Write(request));
    Finish(*writer);
    EXPECT_TRUE(fs_->Calls().empty());
    EXPECT_EQ(kBase, segment->GetCurrent());
}

TEST_F(FileWriterTest, StopDropsQueuedRequests) {
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 3 * 8192);
    listener_.Track(segment);
    for (int i = 0; i < 3; ++i) {
        writer->Write(MakeRequest(kBase + i * 8192, Block('s'), segment));
    }
    Poco::Event done;
    writer->Stop(&done);
    ASSERT_TRUE(done.tryWait(kTimeoutMs));
    EXPECT_TRUE(fs_->Calls().empty());
    EXPECT_EQ(kBase, segment->GetCurrent());
    EXPECT_EQ(1, listener_.Finished());
}

TEST_F(FileWriterTest, StopOvertakesFinishInTheMiddleOfItsBatch) {
    fs_->BlockFirstWrite();
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 8 * 8192);
    listener_.Track(segment);
    // Gaps between the requests: each is a write of its own (requests back
    // to back would go out in one gathered write).
    for (int i = 0; i < 4; ++i) {
        writer->Write(MakeRequest(kBase + i * 2 * 8192, Block('f'), segment));
    }
    Poco::Event finished;
    writer->Finish(&finished);
    // The finish batch has started: its first write is in progress.
    ASSERT_TRUE(fs_->WaitUntilBlocked(kTimeoutMs));
    Poco::Event stopped;
    writer->Stop(&stopped);
    // Queued after the last batch: never written.
    writer->Write(MakeRequest(kBase + 8 * 8192, Block('g'), segment));
    fs_->Release();
    ASSERT_TRUE(stopped.tryWait(kTimeoutMs));
    // The write in progress completes; no further request of the batch starts.
    EXPECT_EQ((std::vector<int64_t>{kBase}), fs_->CallOffsets());
    EXPECT_EQ(kBase + 8192, segment->GetCurrent());
    EXPECT_EQ(1, listener_.Finished());
}

TEST_F(FileWriterTest, MissingFileIsReportedAtConstruction) {
    try {
        CFileWriter writer(dir_.File("absent.bin"), 100);
        FAIL() << "no exception";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(common::kFileNotFound, e.code());
        EXPECT_EQ("File not Found", e.message());
    }
}

TEST_F(FileWriterTest, FileLockedByAnotherProcessIsRefused) {
    int ready[2];
    int quit[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(quit));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child.
        ::close(ready[0]);
        ::close(quit[1]);
        const int fd = ::open(path_.c_str(), O_RDWR);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(quit[0], &c, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    char ok = 0;
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    ASSERT_EQ('1', ok);
    try {
        CFileWriter writer(path_, 100);
        ADD_FAILURE() << "no exception";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(common::kFileLocked, e.code());
        EXPECT_EQ("File is locked", e.message());
    }
    ::close(quit[1]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::close(ready[0]);
    // Once the other process is gone the file can be written.
    CFileWriter writer(path_, 100);
    Poco::Event done;
    writer.Finish(&done);
    EXPECT_TRUE(done.tryWait(kTimeoutMs));
}

// The writer knows nothing of what a token means: it hands every completed
// write back with the token its request carried, whatever the order of arrival.
TEST_F(FileWriterTest, ReportsEachCompletedWriteWithItsToken) {
    auto writer = MakeWriter(kLargeFile);
    const std::vector<std::tuple<uint64_t, int64_t, std::string>> requests = {
        {7, kBase + 8192, Block('b')}, {3, kBase, Block('a')}, {7, kBase + 2 * 8192, "tail"}};
    for (const auto& [token, offset, data] : requests) {
        WriteRequestPtr request = AcquireWriteRequest();
        request->SetOffset(offset);
        request->SetLength(static_cast<int32_t>(data.size()));
        request->SetSkip(0);
        request->SetToken(token);
        std::memcpy(request->GetBuffer(), data.data(), data.size());
        writer->Write(request);
    }
    Finish(*writer);

    const auto reports = listener_.WrittenReports();
    ASSERT_EQ(3u, reports.size());
    // Written (and so reported) in file order.
    const std::vector<std::tuple<uint64_t, int64_t, int64_t>> expected = {
        {3, kBase, 8192}, {7, kBase + 8192, 8192}, {7, kBase + 2 * 8192, 4}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::get<0>(expected[i]), reports[i].token) << i;
        EXPECT_EQ(std::get<1>(expected[i]), reports[i].offset) << i;
        EXPECT_EQ(std::get<2>(expected[i]), reports[i].length) << i;
    }
    EXPECT_EQ(std::string(kBase, '\0') + Block('a') + Block('b') + "tail",
              testsupport::ReadFile(path_));
}

struct FaultCase {
    const char* name;
    int openError;       // 0: open works
    int writeError;      // 0: no failing write
    int64_t shortWrite;  // > 0: every call writes at most this much
    int32_t expectedError;
    // Where the segment stands after writing blocks 0, 1, 2 (block 1 faulty).
    int64_t expectedCurrent;
    const char* expectedText;
};

// Each case with the bytes in the requests' buffers and in their pipes.
class WriteFaultTest : public FileWriterTest,
                       public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(WriteFaultTest, FailureIsStickyAndNeverAdvancesProgress) {
    const FaultCase& c = std::get<0>(GetParam());
    const bool piped = std::get<1>(GetParam());
    if (c.openError != 0) {
        fs_->FailOpenWith(c.openError);
    }
    if (c.writeError != 0) {
        // Block 1, or its second half when writes are short.
        fs_->FailWriteAt(kBase + 8192 + c.shortWrite, c.writeError);
    }
    fs_->LimitWritesTo(c.shortWrite);
    auto writer = MakeWriter(kLargeFile);
    const SegmentPtr segment = MakeSegment(path_, 3 * 8192);
    listener_.Track(segment);
    for (int i = 0; i < 3; ++i) {
        writer->Write(
            MakeRequest(kBase + i * 8192, Block(static_cast<char>('0' + i)), segment, piped));
    }
    Finish(*writer);

    EXPECT_EQ(c.expectedError, writer->GetError());
    EXPECT_EQ(c.expectedCurrent, segment->GetCurrent());
    // Only whole blocks that reached the disk are reported written.
    int64_t reported = kBase;
    for (const auto& written : listener_.WrittenReports()) {
        EXPECT_EQ(reported, written.offset);
        reported += written.length;
    }
    EXPECT_EQ(c.expectedCurrent, reported);
    EXPECT_EQ(1, listener_.Finished());
    const auto errors = listener_.Errors();
    if (c.expectedError == 0) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(std::string(kBase, '\0') + Block('0') + Block('1') + Block('2'),
                  testsupport::ReadFile(path_));
    } else {
        ASSERT_EQ(1u, errors.size()) << "reported once";
        EXPECT_EQ(c.expectedError, errors[0].code);
        EXPECT_NE(std::string::npos, errors[0].message.find(c.expectedText)) << errors[0].message;
        EXPECT_NE(std::string::npos, errors[0].message.find(path_)) << errors[0].message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    ::testing::Combine(
        ::testing::ValuesIn(std::vector<FaultCase>{
            {"DiskFull", 0, ENOSPC, 0, common::kWriteFailed, kBase + 8192, "No space left"},
            {"IoError", 0, EIO, 0, common::kWriteFailed, kBase + 8192, "Input/output error"},
            {"ShortThenFull", 0, ENOSPC, 4096, common::kWriteFailed, kBase + 8192, "No space left"},
            {"ShortWritesComplete", 0, 0, 1000, 0, kBase + 3 * 8192, ""},
            {"OpenDenied", EACCES, 0, 0, common::kWriteFailed, kBase, "Permission denied"},
        }),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Piped" : "");
    });

// With the real system calls: requests whose bytes wait in pipes are spliced
// into the file between (and beside) requests that carry a buffer, each at
// its offset and reported once, and a pipe comes back empty for its next use.
// A full buffer is twice what one write call carries: its request still
// lands whole, in several calls.
class PipedAndBufferedTest : public FileWriterTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PipedAndBufferedTest, RequestsLandByteForByte) {
    const size_t size = GetParam();
    auto writer = std::make_unique<CFileWriter>(path_, kLargeFile, CPosixFileSystem::Instance());
    writer->SetListener(&listener_);
    const auto count = static_cast<int64_t>(5 * size);
    const SegmentPtr segment = MakeSegment(path_, count);
    listener_.Track(segment);
    const std::vector<bool> piped = {false, true, true, false, true};
    std::string expected(kBase, '\0');
    std::vector<WriteRequestPtr> requests;
    for (size_t i = 0; i < piped.size(); ++i) {
        const std::string block = Block(static_cast<char>('a' + i), size);
        requests.push_back(
            MakeRequest(kBase + static_cast<int64_t>(i * size), block, segment, piped[i]));
        expected += block;
    }
    for (const WriteRequestPtr& request : requests) {
        writer->Write(request);
    }
    Finish(*writer);

    EXPECT_EQ(0, writer->GetError());
    EXPECT_EQ(expected, testsupport::ReadFile(path_));
    EXPECT_EQ(kBase + count, segment->GetCurrent());
    ASSERT_EQ(5u, listener_.WrittenReports().size());
    for (size_t i = 0; i < piped.size(); ++i) {
        int held = -1;
        if (piped[i]) {
            ASSERT_EQ(0, ::ioctl(requests[i]->GetPipeOut(), FIONREAD, &held));
            EXPECT_EQ(0, held) << "request " << i << " left bytes in its pipe";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipedAndBufferedTest,
                         ::testing::Values(size_t{8192}, size_t{CWriteRequest::kBufferSize}));

// One call writes at most its bound: the leading pieces that fit, or part of
// a first piece larger than the bound; the caller goes on from there.
TEST(PosixFileSystemTest, OneCallCarriesAtMostItsBound) {
    testsupport::TempDir dir;
    const std::string path = dir.File("out.bin");
    testsupport::WriteFile(path, "");
    CPosixFileSystem files;
    const int fd = files.Open(path);
    ASSERT_GE(fd, 0);
    constexpr int64_t kBound = CPosixFileSystem::kMaxWriteBytes;
    std::string big(static_cast<size_t>(2 * kBound), 'x');
    std::string small(static_cast<size_t>(kBound / 4), 'y');
    const iovec one[] = {{big.data(), big.size()}};
    const iovec three[] = {
        {small.data(), small.size()}, {small.data(), small.size()}, {big.data(), big.size()}};
    EXPECT_EQ(kBound, files.WriteAtv(fd, one, 1, 0));
    EXPECT_EQ(kBound / 2, files.WriteAtv(fd, three, 3, 0)) << "the two small pieces only";
    EXPECT_EQ(kBound, files.WriteAt(fd, big.data(), static_cast<int64_t>(big.size()), 0));

    int pipe[2];
    ASSERT_EQ(0, ::pipe2(pipe, O_CLOEXEC));
    ASSERT_GE(::fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(2 * kBound)), 2 * kBound);
    ASSERT_EQ(static_cast<ssize_t>(big.size()), ::write(pipe[1], big.data(), big.size()));
    EXPECT_EQ(kBound, files.WriteFromPipe(fd, pipe[0], 2 * kBound, 0));
    ::close(pipe[0]);
    ::close(pipe[1]);
    files.Close(fd);
}

}  // namespace
}  // namespace downloader
