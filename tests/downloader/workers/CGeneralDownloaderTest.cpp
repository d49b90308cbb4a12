#include <gtest/gtest.h>

#include <Poco/Stopwatch.h>

#include "CapturedLog.h"
#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CHttpDownloader.h"
#include "support/HttpPeer.h"
#include "support/TimeBound.h"

namespace workertest {
namespace {

using downloader::CHttpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;
using Rule = testsupport::HttpPeer::Rule;

class ReceiveLoopTest : public WorkerTest {
  protected:
    testsupport::HttpPeer peer_;
};

struct ResumeCase {
    const char* name;
    int64_t done;        // bytes of segment 1 already on disk
    int64_t resumeFrom;  // offset inside the segment of the first byte asked for
};

class ResumePointTest : public ReceiveLoopTest, public ::testing::WithParamInterface<ResumeCase> {};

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
    ASSERT_TRUE(listener_.WaitFor(Kind::Complete, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(base + GetParam().resumeFrom) +
                                               "-" + std::to_string(base + length - 1));
    EXPECT_EQ(worker->GetProgress()->GetReceived(), length);
    EXPECT_DOUBLE_EQ(worker->GetPercent(), 100.0);

    const std::string written = file_->FinishAndRead();
    EXPECT_EQ(segment->GetCurrent(), segment->GetEnd());
    EXPECT_TRUE(written.substr(static_cast<size_t>(base)) ==
                body.substr(static_cast<size_t>(base)));
    // Segment 0 was not part of this job.
    EXPECT_EQ(written.substr(0, static_cast<size_t>(base)),
              std::string(static_cast<size_t>(base), '\0'));
}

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

TEST_F(ReceiveLoopTest, LastReadTakesExactlyTheMissingBytes) {
    const std::string body = Pattern(40000);
    Rule rule = Rule::File(body);
    rule.ignoreRanges = true;  // 200 with the whole file: more than segment 0 needs
    peer_.Set("/f.bin", rule);
    MakeFile(40000, 2, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 0);
    ASSERT_TRUE(listener_.WaitFor(Kind::Complete, 10000));
    EXPECT_EQ(worker->GetProgress()->GetReceived(), 20000);
    const std::string written = file_->FinishAndRead();
    EXPECT_TRUE(written.substr(0, 20000) == body.substr(0, 20000));
    EXPECT_EQ(written.substr(20000), std::string(20000, '\0'));
    EXPECT_EQ(file_->Segment(0)->GetCurrent(), 20000);
    EXPECT_EQ(file_->Segment(1)->GetCurrent(), -1);
}

TEST_F(ReceiveLoopTest, UnknownLengthIsReadToTheEndOfTheStream) {
    const std::string body = Pattern(30001);
    Rule rule = Rule::File(body);
    rule.contentLength = "omit";  // the peer closes the connection after the body
    peer_.Set("/f.bin", rule);
    MakeFile(-1, 1, false);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitFor(Kind::Complete, 10000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), 0);
    ASSERT_FALSE(result.GetItems().empty());
    EXPECT_EQ(result.GetItems().back()->GetMessage(), "File Completed");
    EXPECT_DOUBLE_EQ(worker->GetPercent(), 100.0);
    EXPECT_EQ(worker->GetProgress()->GetReceived(), 30001);
    EXPECT_FALSE(peer_.Requests()[0].HasHeader("Range"));
    EXPECT_TRUE(file_->FinishAndRead() == body);
}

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
    ASSERT_TRUE(listener_.WaitFor(Kind::Complete, 10000));

    EXPECT_EQ(listener_.Count(Kind::Error), 1);
    EXPECT_EQ(log.Containing("FireErrorEvent").size(), 1u);
    EXPECT_NE(log.Containing("FireErrorEvent")[0].find("Error: -10606"), std::string::npos);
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
    EXPECT_LT(watch.elapsed(), testsupport::TimeBound(1500 * 1000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kFileStop);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "File Stop");
    EXPECT_EQ(listener_.Count(Kind::Complete), 0);

    // What the segment claims is on disk is the body's beginning.
    const std::string written = file_->FinishAndRead();
    const int64_t done = file_->Segment(0)->GetDone();
    EXPECT_LT(done, 400000);
    EXPECT_TRUE(written.substr(0, static_cast<size_t>(done)) ==
                body.substr(0, static_cast<size_t>(done)));
}

TEST_F(ReceiveLoopTest, ExhaustedRequestPoolFailsTheWorker) {
    config_->SetRetryCount(3);
    peer_.Set("/f.bin", Rule::File(Pattern(20000)));
    MakeFile(20000, 1, true);
    downloader::CGeneralDownloader::RequestPool empty(0, 0);
    CHttpDownloader* http = new CHttpDownloader();
    http->SetRequestPool(&empty);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(http, peer_.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitFor(Kind::Error, 10000));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kWriteFailed);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "Failed to write file: Out of resource");
    EXPECT_EQ(log.Containing("Failed to write file: Out of resource").size(), 1u);
    EXPECT_EQ(peer_.Requests().size(), 1u);  // not retried
}

struct BacklogCase {
    int32_t queued;
    bool throttled;
    double limit;  // the effective limit while throttled
};

class WriterBacklogTest : public ::testing::TestWithParam<BacklogCase> {};

TEST_P(WriterBacklogTest, LimitsTheWorkerByTheWritersQueue) {
    CHttpDownloader worker;
    EXPECT_EQ(worker.CheckWriterBacklog(GetParam().queued), GetParam().throttled);
    EXPECT_EQ(worker.IsThrottled(), GetParam().throttled);
    // The effective switch is the base's; IsLimitEnabled reports the saved one.
    EXPECT_EQ(worker.CSpeedControlImpl::IsLimitEnabled(), GetParam().throttled);
    EXPECT_FALSE(worker.IsLimitEnabled());
    if (GetParam().throttled) {
        EXPECT_DOUBLE_EQ(worker.GetSpeedLimit(), GetParam().limit);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, WriterBacklogTest,
                         ::testing::ValuesIn(std::vector<BacklogCase>{
                             {0, false, 0.0},
                             {7679, false, 0.0},
                             {7680, true, 8.0},
                             {8000, true, 8.0},
                             {10239, true, 8.0},
                             {10240, true, 2.0},
                             {12799, true, 2.0},
                             {12800, true, 0.1},
                             {100000, true, 0.1},
                         }));

TEST(WriterBacklogRestoreTest, OutsideLimitReturnsWhenTheBacklogShrinks) {
    CHttpDownloader worker;
    worker.SetLimitEnabled(true);
    worker.SetSpeedLimit(50.0);
    EXPECT_TRUE(worker.CheckWriterBacklog(8000));
    EXPECT_DOUBLE_EQ(worker.GetSpeedLimit(), 8.0);
    EXPECT_TRUE(worker.IsLimitEnabled());
    EXPECT_FALSE(worker.CheckWriterBacklog(7679));
    EXPECT_DOUBLE_EQ(worker.GetSpeedLimit(), 50.0);
    EXPECT_TRUE(worker.CSpeedControlImpl::IsLimitEnabled());

    // Without an outside limit, limiting goes off again.
    CHttpDownloader free;
    EXPECT_TRUE(free.CheckWriterBacklog(13000));
    EXPECT_FALSE(free.CheckWriterBacklog(10));
    EXPECT_FALSE(free.CSpeedControlImpl::IsLimitEnabled());
}

// A writer that writes for real but reports a long queue while told to.
class BackloggedWriter : public downloader::CFileWriter {
  public:
    using CFileWriter::CFileWriter;
    int32_t Write(const downloader::WriteRequestPtr& request) override {
        const int32_t queued = CFileWriter::Write(request);
        return reported_.load() >= 0 ? reported_.load() : queued;
    }
    std::atomic<int32_t> reported_{-1};
};

TEST_F(ReceiveLoopTest, LongWriterQueueThrottlesTheReceiveLoop) {
    const std::string body = Pattern(9000);
    peer_.Set("/f.bin", Rule::File(body));
    MakeFile(9000, 1, true);
    file_->CloseWriter();
    BackloggedWriter* backlogged = new BackloggedWriter(file_->Path(), 9000);
    downloader::WriterPtr writer(backlogged);
    backlogged->reported_ = 8000;
    CHttpDownloader* http = new CHttpDownloader();
    DownloaderPtr worker = http;
    workers_.push_back(worker);
    worker->StartThread(writer);
    worker->Start(file_->Job(peer_.Url("/f.bin"), 0, &listener_, config_));
    ASSERT_TRUE(listener_.WaitFor(Kind::Complete, 10000));
    EXPECT_TRUE(http->IsThrottled());
    EXPECT_DOUBLE_EQ(http->GetSpeedLimit(), 8.0);
    EXPECT_TRUE(http->CSpeedControlImpl::IsLimitEnabled());

    Poco::Event done;
    writer->Finish(&done);
    ASSERT_TRUE(done.tryWait(10000));
    EXPECT_TRUE(testsupport::ReadFile(file_->Path()) == body);
}

}  // namespace
}  // namespace workertest
