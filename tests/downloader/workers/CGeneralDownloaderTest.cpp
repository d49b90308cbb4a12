/*
 * These tests cover the receive loop shared by the HTTP and FTP workers: where a resumed segment
 * asks to start, how reads are sized and when they stop, how an early close is retried, and how a
 * stop ends a running transfer. They also cover how a full write queue holds the worker back.
 * HttpPeer rules shape the server side (silent, ignoring ranges, omitting the length, dropping,
 * dripping, chunked). FaultyFileSystem blocks the first write so the worker has to wait on the
 * writer. ReadRecorder wraps a worker to log each body read it makes, and the log is later checked
 * against kMinRead and the room of a write request.
 */
#include <gtest/gtest.h>

#include <Poco/Stopwatch.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "../writer/WriterDoubles.h"
#include "CapturedLog.h"
#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CFtpDownloader.h"
#include "downloader/workers/CHttpDownloader.h"
#include "support/FtpServer.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace workertest {
namespace {

using downloader::CHttpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;
using Rule = testsupport::HttpPeer::Rule;

// Fixture holding one HttpPeer that each test configures with its own rules.
class ReceiveLoopTest : public WorkerTest {
  protected:
    testsupport::HttpPeer peer_;
};

// Bytes already on disk for segment 1, and where the request must start as a result.
struct ResumeCase {
    const char* name;
    int64_t done;        // bytes of segment 1 already on disk
    int64_t resumeFrom;  // offset inside the segment of the first byte asked for
};

class ResumePointTest : public ReceiveLoopTest, public ::testing::WithParamInterface<ResumeCase> {};

// Segment 1 of a two-segment file is resumed from a record of done bytes. The single request must
// ask for everything from the resume point to the segment's last byte, and the file must end up
// whole from the segment's start.
TEST_P(ResumePointTest, AsksFromTheRecordedPositionLessTheOverlap) {
    const int64_t size = 40000;
    const std::string body = Pattern(size);
    peer_.Set("/f.bin", Rule::File(body));
    MakeFile(size, 2, true);
    downloader::SegmentPtr segment = file_->Segment(1);
    const int64_t base = segment->GetStart();
    const int64_t length = segment->GetEnd() - base;
    file_->WriteAt(base,
                   body.substr(static_cast<size_t>(base), static_cast<size_t>(GetParam().done)));
    segment->SetCurrent(base + GetParam().done);

    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 1);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // GetEnd is one past the last byte, hence the -1. With the two segments of 20000 bytes each
    // that the tests below show, Done5000 asks for bytes=24000-39999.
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(base + GetParam().resumeFrom) +
                                               "-" + std::to_string(base + length - 1));
    // Received counts the whole segment, including the bytes kept from before the resume.
    EXPECT_EQ(worker->GetProgress()->GetReceived(), length);
    EXPECT_DOUBLE_EQ(worker->GetPercent(), 100.0);

    const std::string written = file_->FinishAndRead();
    // After completion, the segment's record reaches its end.
    EXPECT_EQ(segment->GetCurrent(), segment->GetEnd());
    EXPECT_TRUE(written.substr(static_cast<size_t>(base)) ==
                body.substr(static_cast<size_t>(base)));
    // Segment 0 was not part of this job.
    EXPECT_EQ(written.substr(0, static_cast<size_t>(base)),
              std::string(static_cast<size_t>(base), '\0'));
}

// The resume point is done less a 1000-byte overlap, never below 0. 800 and 1000 both give 0, 1001
// gives 1 and 5000 gives 4000.
INSTANTIATE_TEST_SUITE_P(Done, ResumePointTest,
                         ::testing::ValuesIn(std::vector<ResumeCase>{
                             {"Fresh", 0, 0},
                             {"Done800", 800, 0},
                             {"Done1000", 1000, 0},
                             {"Done1001", 1001, 1},
                             {"Done5000", 5000, 4000},
                         }),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return info.param.name;
                         });

// While the resumed request waits for its answer, the task reads the
// connection as having received up to the resume point, not what the job
// began with: a take-over cut at the old figure would leave the overlap to a
// next attempt, which would rewind and ask kept bytes once more.
TEST_F(ReceiveLoopTest, ResumedSegmentCountsFromTheResumePointWhileItsRequestIsOnTheWay) {
    // The peer never answers, so the request stays on the way while the test reads the worker's
    // figures.
    const int64_t size = 40000;
    Rule rule = Rule::File(Pattern(size));
    rule.silent = true;
    peer_.Set("/f.bin", rule);
    MakeFile(size, 2, true);
    downloader::SegmentPtr segment = file_->Segment(1);
    segment->SetCurrent(segment->GetStart() + 5000);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 1);
    ASSERT_TRUE(peer_.WaitForRequests(1, testsupport::TimeBound(30000)));
    // 5000 recorded less the 1000 overlap is 4000. The progress and the segment record both move
    // back to it before any answer arrives.
    EXPECT_EQ(worker->GetProgress()->GetReceived(), 4000);
    EXPECT_EQ(segment->GetCurrent(), segment->GetStart() + 4000);
}

// The peer ignores Range and sends all 40000 bytes. The worker must still take only segment 0's
// 20000 and stop.
TEST_F(ReceiveLoopTest, LastReadTakesExactlyTheMissingBytes) {
    const std::string body = Pattern(40000);
    Rule rule = Rule::File(body);
    rule.ignoreRanges = true;  // 200 with the whole file: more than segment 0 needs
    peer_.Set("/f.bin", rule);
    MakeFile(40000, 2, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 0);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_EQ(worker->GetProgress()->GetReceived(), 20000);
    const std::string written = file_->FinishAndRead();
    EXPECT_TRUE(written.substr(0, 20000) == body.substr(0, 20000));
    EXPECT_EQ(written.substr(20000), std::string(20000, '\0'));
    EXPECT_EQ(file_->Segment(0)->GetCurrent(), 20000);
    // Segment 1 keeps a current of -1 and its bytes stay zero, so nothing past segment 0's end was
    // stored.
    EXPECT_EQ(file_->Segment(1)->GetCurrent(), -1);
}

// Size -1 makes a file of unknown length that may not resume. The request carries no Range and the
// body is read until the peer closes, after which the result reports "File Completed".
TEST_F(ReceiveLoopTest, UnknownLengthIsReadToTheEndOfTheStream) {
    const std::string body = Pattern(30001);
    Rule rule = Rule::File(body);
    rule.contentLength = "omit";  // the peer closes the connection after the body
    peer_.Set("/f.bin", rule);
    MakeFile(-1, 1, false);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), 0);
    ASSERT_FALSE(result.GetItems().empty());
    EXPECT_EQ(result.GetItems().back()->GetMessage(), "File Completed");
    EXPECT_DOUBLE_EQ(worker->GetPercent(), 100.0);
    EXPECT_EQ(worker->GetProgress()->GetReceived(), 30001);
    EXPECT_FALSE(peer_.Requests()[0].HasHeader("Range"));
    EXPECT_TRUE(file_->FinishAndRead() == body);
}

// The first answer stops after 20000 bytes. The second attempt asks from 20000 less the 1000
// overlap, which is byte 19000, and the final file is whole.
TEST_F(ReceiveLoopTest, EarlyCloseIsRetriedFromTheRecordedPositionLessTheOverlap) {
    config_->SetRetryCount(3);
    config_->SetRetryInterval(300);  // the writer records the first bytes meanwhile
    const std::string body = Pattern(100000);
    Rule broken = Rule::File(body);
    broken.dropAfter = 20000;
    peer_.Set("/f.bin", broken.Times(1));
    peer_.Add("/f.bin", Rule::File(body));
    MakeFile(100000, 1, true);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));

    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 1);
    // The one failed attempt is logged with -10606 and with the broken-transfer text that names
    // the URL.
    EXPECT_EQ(log.Containing("FireAttemptFailedEvent").size(), 1u);
    EXPECT_NE(log.Containing("FireAttemptFailedEvent")[0].find("Error: -10606"), std::string::npos);
    EXPECT_EQ(log.Containing("transfer from " + peer_.Url("/f.bin") +
                             " broke: the connection closed early")
                  .size(),
              1u);
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-99999");
    EXPECT_EQ(requests[1].Header("Range"), "bytes=19000-99999");
    EXPECT_EQ(worker->GetLastError(), 0);
    EXPECT_TRUE(file_->FinishAndRead() == body);
}

// The peer sends 2000 bytes and then pauses 10 ms, again and again, so the body is still flowing
// when Stop arrives.
TEST_F(ReceiveLoopTest, StopWhileDataFlowsEndsBeforeTheNextRead) {
    const std::string body = Pattern(400000);
    Rule slow = Rule::File(body);
    slow.dripBytes = 2000;
    slow.dripPauseMs = 10;  // 2 s for the whole body
    peer_.Set("/f.bin", slow);
    MakeFile(400000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Downloading));
    Poco::Stopwatch watch;
    watch.start();
    worker->Stop();
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Stopped));
    // The stop must take effect well before the 2 s the drip needs.
    EXPECT_LT(watch.elapsed(), testsupport::TimeBound(1500 * 1000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kFileStop);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "File Stop");
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);

    // What the segment claims is on disk is the body's beginning.
    const std::string written = file_->FinishAndRead();
    // Every byte the segment counts as done is on disk and matches the body's start.
    const int64_t done = file_->Segment(0)->GetDone();
    EXPECT_LT(done, 400000);
    EXPECT_TRUE(written.substr(0, static_cast<size_t>(done)) ==
                body.substr(0, static_cast<size_t>(done)));
}

// A request pool built with no room makes the first write request fail. That is a write failure,
// not a network one, so the worker fails after a single request.
TEST_F(ReceiveLoopTest, ExhaustedRequestPoolFailsTheWorker) {
    config_->SetRetryCount(3);
    peer_.Set("/f.bin", Rule::File(Pattern(20000)));
    MakeFile(20000, 1, true);
    downloader::CGeneralDownloader::RequestPool empty(0, 0);
    CHttpDownloader* http = new CHttpDownloader();
    http->SetRequestPool(&empty);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(http, peer_.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kWriteFailed);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "Failed to write file: Out of resource");
    EXPECT_EQ(log.Containing("Failed to write file: Out of resource").size(), 1u);
    EXPECT_EQ(peer_.Requests().size(), 1u);  // not retried
}

// Tells a stop whether the worker still sits in its wait for the writer.
struct BackPressureCase {
    const char* name;
    bool stopWhileWaiting;
};

class WriterBackPressureTest : public ReceiveLoopTest,
                               public ::testing::WithParamInterface<BackPressureCase> {};

// A 1 MiB body against a writer whose first disk write blocks and whose queue has room for one
// request. The worker must wait for room rather than drop or overwrite data.
TEST_P(WriterBackPressureTest, FullQueueHoldsTheWorkerAndLosesNoByte) {
    const int64_t size = 1 << 20;
    const std::string body = Pattern(static_cast<size_t>(size));
    peer_.Set("/f.bin", Rule::File(body));
    MakeFile(size, 1, true);
    auto fileSystem = std::make_shared<downloader::testing_doubles::FaultyFileSystem>();
    fileSystem->BlockFirstWrite();
    // Room for one request: the second one waits for the first to be written.
    file_->ReopenWriter(fileSystem, downloader::CWriteRequest::kBufferSize);
    const downloader::WriterPtr writer = file_->Writer();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(fileSystem->WaitUntilBlocked(10000));
    const Poco::Timestamp started;
    // Spin until the writer reports a waiter or 10 s pass.
    while (writer->GetWaitingCount() == 0 && !started.isElapsed(10000 * 1000)) {
        std::this_thread::yield();
    }
    ASSERT_EQ(writer->GetWaitingCount(), 1) << "the worker waits for room";
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);

    const downloader::SegmentPtr segment = file_->Segment(0);
    if (GetParam().stopWhileWaiting) {
        Poco::Stopwatch watch;
        watch.start();
        worker->Stop();
        ASSERT_TRUE(WaitForState(downloader::DownloadState::Stopped));
        EXPECT_LT(watch.elapsed(), testsupport::TimeBound(1500 * 1000));
        EXPECT_EQ(worker->GetLastResult().GetCode(), common::kFileStop);
        // The stop also takes the worker out of the writer's wait list.
        EXPECT_EQ(writer->GetWaitingCount(), 0);
        // Released only after the stop, so the blocked first request goes to disk before the file
        // is read.
        fileSystem->Release();
        const std::string written = file_->FinishAndRead();
        // What the segment counts is on disk and is the body's beginning.
        const int64_t done = segment->GetDone();
        // A request goes out with less than kMinRead bytes of room left.
        EXPECT_GT(done,
                  downloader::CWriteRequest::kBufferSize - downloader::CGeneralDownloader::kMinRead)
            << "the blocked write went through";
        EXPECT_LT(done, size);
        EXPECT_TRUE(written.substr(0, static_cast<size_t>(done)) ==
                    body.substr(0, static_cast<size_t>(done)));
    } else {
        // Releasing the blocked write frees room and lets the worker finish the whole body.
        fileSystem->Release();
        ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
        EXPECT_TRUE(file_->FinishAndRead() == body);
        EXPECT_TRUE(segment->IsComplete());
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, WriterBackPressureTest,
                         ::testing::ValuesIn(std::vector<BackPressureCase>{
                             {"StopEndsTheWait", true},
                             {"WrittenQueueLetsItGoOn", false},
                         }),
                         [](const ::testing::TestParamInfo<BackPressureCase>& info) {
                             return std::string(info.param.name);
                         });

// One body read: the length asked for and the bytes that came back.
struct Read {
    int64_t asked;
    int64_t got;
    bool spliced;  // into a request's pipe, not its buffer
};

// Records what every read of the body asked for and got, into a buffer or a
// pipe.
template <class Worker>
class ReadRecorder : public Worker {
  public:
    explicit ReadRecorder(std::vector<Read>& reads) : reads_(reads) {}
    // Calls the worker's own read, then records it.
    int64_t ReadBody(std::istream& stream, char* buffer, int64_t length) override {
        const int64_t got = Worker::ReadBody(stream, buffer, length);
        reads_.push_back({length, got, false});  // the worker's thread; read after it ended
        return got;
    }
    // The same read, spliced into a request's pipe.
    int64_t SpliceBody(int pipe, int64_t length, bool mayWait) override {
        const int64_t got = Worker::SpliceBody(pipe, length, mayWait);
        if (got != downloader::CGeneralDownloader::kSubmitFirst) {
            reads_.push_back({length, got, true});
        }
        return got;
    }

  private:
    // Vector owned by the test; it must outlive the worker.
    std::vector<Read>& reads_;
};

// The protocol and body framing for one read-size run, and whether splicing is expected.
struct ReadSizeCase {
    const char* name;
    bool ftp;
    int chunked;   // HTTP: the chunk size of a chunked body (0: plain)
    bool splices;  // most of the body goes from the socket into pipes
};

class ReadSizeTest : public ReceiveLoopTest, public ::testing::WithParamInterface<ReadSizeCase> {};

// A body of three million bytes plus 17 ends in a short tail. The check lets only the read that
// reaches the exact end ask for less than kMinRead.
TEST_P(ReadSizeTest, EveryReadAsksForAtLeast64KiBAndTakesWhatTheSocketHas) {
    const int64_t size = 3 * 1000 * 1000 + 17;
    const std::string body = Pattern(static_cast<size_t>(size));
    testsupport::TempDir root;
    std::unique_ptr<testsupport::FtpServer> ftp;
    std::string url;
    if (GetParam().ftp) {
        testsupport::WriteFile(root.File("f.bin"), body);
        ftp.reset(new testsupport::FtpServer(root.Path()));
        url = ftp->Url("/f.bin");
    } else {
        Rule rule = Rule::File(body);
        rule.chunked = GetParam().chunked;
        peer_.Set("/f.bin", rule);
        url = peer_.Url("/f.bin");
    }
    MakeFile(size, 1, true);
    // The worker is held in its wait for the writer while the first write
    // blocks, and the server fills the connection meanwhile: the reads after
    // it find more than 64 KiB waiting.
    auto fileSystem = std::make_shared<downloader::testing_doubles::FaultyFileSystem>();
    fileSystem->BlockFirstWrite();
    file_->ReopenWriter(fileSystem, downloader::CWriteRequest::kBufferSize);
    const downloader::WriterPtr writer = file_->Writer();
    std::vector<Read> reads;
    if (GetParam().ftp) {
        Launch(new ReadRecorder<downloader::CFtpDownloader>(reads), url);
    } else {
        Launch(new ReadRecorder<CHttpDownloader>(reads), url);
    }
    ASSERT_TRUE(fileSystem->WaitUntilBlocked(10000));
    const Poco::Timestamp started;
    while (writer->GetWaitingCount() == 0 && !started.isElapsed(10000 * 1000)) {
        std::this_thread::yield();
    }
    ASSERT_EQ(writer->GetWaitingCount(), 1);
    // Once released, the pent-up data lets the following reads fill a whole request.
    fileSystem->Release();
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_TRUE(file_->FinishAndRead() == body);

    int64_t position = 0;
    int64_t largest = 0;
    int64_t spliced = 0;
    for (const Read& read : reads) {
        spliced += read.spliced ? read.got : 0;
        EXPECT_TRUE(read.asked >= downloader::CGeneralDownloader::kMinRead ||
                    position + read.asked == size)
            << "asked " << read.asked << " at " << position;
        // A request's room: its buffer, or what its pipe carries.
        EXPECT_LE(read.asked, read.spliced ? downloader::CWriteRequest::kPipedBytes
                                           : downloader::CWriteRequest::kBufferSize);
        // position sums what the reads got, so it must end at the body's size with no gap or
        // double count.
        position += read.got;
        largest = std::max(largest, read.got);
    }
    EXPECT_EQ(position, size);
    // At least one read got kMinRead or more, which shows reads take what has piled up in the
    // socket.
    EXPECT_GE(largest, downloader::CGeneralDownloader::kMinRead) << "one read took 64 KiB or more";
    // A plain HTTP body goes through pipes once the session holds none of
    // it; a chunked one needs its decoder, FTP reads its data socket.
    if (GetParam().splices) {
        EXPECT_GT(spliced, size / 2) << "the body was read, not spliced";
    } else {
        EXPECT_EQ(spliced, 0);
    }
}

// Plain HTTP is expected to splice most of the body; a chunked HTTP body and FTP are expected to
// splice none.
INSTANTIATE_TEST_SUITE_P(Protocols, ReadSizeTest,
                         ::testing::ValuesIn(std::vector<ReadSizeCase>{
                             {"Http", false, 0, true},
                             {"HttpChunked", false, 64 * 1024, false},
                             {"Ftp", true, 0, false}}),
                         [](const ::testing::TestParamInfo<ReadSizeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace workertest
