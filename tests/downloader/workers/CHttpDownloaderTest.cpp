#include <gtest/gtest.h>

#include <Poco/DateTime.h>

#include <functional>

#include "CapturedLog.h"
#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CHttpDownloader.h"
#include "support/HttpPeer.h"

namespace workertest {
namespace {

using downloader::CHttpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;
using Rule = testsupport::HttpPeer::Rule;

class HttpWorkerTest : public WorkerTest {
  protected:
    testsupport::HttpPeer peer_;
};

TEST_F(HttpWorkerTest, WithoutRangeSupportNoRangeIsSentAndTheWholeAnswerIsTaken) {
    const std::string body = Pattern(25000);
    peer_.Set("/f.bin", Rule::File(body));
    MakeFile(25000, 1, false);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    downloader::CInfo job = file_->Job(peer_.Url("/f.bin"), 0, &listener_, config_);
    job.SetHeaders({{"Cookie", "session=1"}, {"X-Client", "installer"}});
    worker->Start(job);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_EQ(requests[0].Header("Cookie"), "session=1");
    EXPECT_EQ(requests[0].Header("X-Client"), "installer");
    EXPECT_TRUE(file_->FinishAndRead() == body);
}

TEST_F(HttpWorkerTest, CompleteDownloadSendsNoRequest) {
    peer_.Set("/f.bin", Rule::File(Pattern(8000)));
    MakeFile(8000, 2, true);
    for (int32_t i = 0; i < 2; ++i) {
        file_->Segment(i)->SetCurrent(file_->Segment(i)->GetEnd());
    }
    Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 1);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_EQ(listener_.States(),
              (std::vector<downloader::DownloadState>{downloader::DownloadState::Connecting,
                                                      downloader::DownloadState::Completed}));
    EXPECT_TRUE(peer_.Requests().empty());
}

struct DecoratedCase {
    const char* name;
    std::string query;  // of the task's URL
    int32_t index;
    std::string expectedTarget;
    std::string expectedRange;
};

class DecoratedUrlTest : public HttpWorkerTest,
                         public ::testing::WithParamInterface<DecoratedCase> {};

TEST_P(DecoratedUrlTest, RequestCarriesStartTimeAndThreadId) {
    config_->SetDecorateUrl(true);
    peer_.Set("/f.bin", Rule::File(Pattern(40000)));
    MakeFile(40000, 4, true);
    CHttpDownloader* http = new CHttpDownloader();
    http->SetClock([] { return Poco::DateTime(2024, 1, 31, 23, 59, 59).timestamp(); });
    Launch(http, peer_.Url("/f.bin" + GetParam().query), GetParam().index);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, GetParam().expectedTarget);
    EXPECT_EQ(requests[0].Header("Range"), GetParam().expectedRange);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, DecoratedUrlTest,
    ::testing::ValuesIn(std::vector<DecoratedCase>{
        {"FirstOfFour", "", 0, "/f.bin?dl_start_time=20240131_235959&thread_id=1_4",
         "bytes=0-9999"},
        {"SecondWithQuery", "?web_ver=1.0", 1,
         "/f.bin?web_ver=1.0&dl_start_time=20240131_235959&thread_id=2_4", "bytes=10000-19999"},
    }),
    [](const ::testing::TestParamInfo<DecoratedCase>& info) { return info.param.name; });

TEST_F(HttpWorkerTest, ProxyGetsTheAbsoluteUrl) {
    const std::string body = Pattern(12000);
    const std::string url = "http://files.example.invalid/f.bin";
    // The request line names the origin with its port.
    const std::string target = "http://files.example.invalid:80/f.bin";
    peer_.Set(target, Rule::File(body));
    config_->SetProxyHost("127.0.0.1");
    config_->SetProxyPort(peer_.Port());
    MakeFile(12000, 1, true);
    Launch(new CHttpDownloader(), url);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].Header("Host"), "files.example.invalid");
    EXPECT_TRUE(file_->FinishAndRead() == body);
}

struct StatusCase {
    int status;
    downloader::DownloadState finalState;
    size_t requests;  // with two attempts allowed
};

class HttpStatusTest : public HttpWorkerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, ErrorAnswerEndsWithItsCodeRetriedOnlyWhenPassing) {
    config_->SetRetryCount(2);
    peer_.Set("/f.bin", Rule::Status(GetParam().status));
    MakeFile(10000, 1, true);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    const size_t n = GetParam().requests;
    ASSERT_TRUE(listener_.WaitForEnd(GetParam().finalState, 10000));
    // One failure per attempt when it is retried, then one end.
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), n > 1 ? static_cast<int>(n) : 0);
    EXPECT_EQ(listener_.Ends().size(), 1u);
    EXPECT_EQ(worker->GetState(), GetParam().finalState);
    EXPECT_EQ(peer_.Requests().size(), n);
    const int32_t code = common::HttpStatusCode(GetParam().status);
    EXPECT_EQ(worker->GetLastError(), code);
    EXPECT_EQ(log.Containing("Error: " + std::to_string(code)).size(), n);
    // "HTTP 404 Not Found from http://127.0.0.1:<port>/f.bin"
    const auto answers = log.StartingWith("HTTP " + std::to_string(GetParam().status) + " ");
    EXPECT_EQ(answers.size(), n);
    for (const std::string& line : answers) {
        EXPECT_NE(line.find(" from " + peer_.Url("/f.bin")), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest,
                         ::testing::ValuesIn(std::vector<StatusCase>{
                             {416, downloader::DownloadState::Failed, 1},
                             {404, downloader::DownloadState::Failed, 1},
                             {403, downloader::DownloadState::Forbidden, 2},
                             {500, downloader::DownloadState::Failed, 2},
                             {503, downloader::DownloadState::Failed, 2},
                         }),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             return std::to_string(info.param.status);
                         });

struct MismatchCase {
    const char* name;
    std::function<void(Rule&)> script;
    const char* logged;  // part of the log line
};

class RangeMismatchTest : public HttpWorkerTest,
                          public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(RangeMismatchTest, AnswerWithOtherBytesIsRejectedAndNothingWritten) {
    config_->SetRetryCount(2);
    Rule rule = Rule::File(Pattern(40000));
    GetParam().script(rule);
    peer_.Set("/f.bin", rule);
    MakeFile(40000, 2, true);
    CapturedLog& log = CaptureLog();
    const std::string url =
        "http://agent:hunter2@127.0.0.1:" + std::to_string(peer_.Port()) + "/f.bin";
    DownloaderPtr worker = Launch(new CHttpDownloader(), url, 1);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 2);
    EXPECT_EQ(worker->GetState(), downloader::DownloadState::Failed);
    EXPECT_EQ(peer_.Requests().size(), 2u);  // retried like a broken connection
    EXPECT_EQ(worker->GetLastError(), common::kRangeMismatch);
    EXPECT_EQ(log.Containing("Error: -10619").size(), 2u);
    // One line per attempt (a later line of the worker giving up may repeat
    // the last one).
    const std::vector<std::string> lines = log.StartingWith("Range mismatch");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(GetParam().logged), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("agent:****@"), std::string::npos) << lines[0];
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    EXPECT_EQ(file_->Segment(1)->GetCurrent(), -1);
    EXPECT_EQ(file_->FinishAndRead(), std::string(40000, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RangeMismatchTest,
    ::testing::ValuesIn(std::vector<MismatchCase>{
        {"IgnoredRange", [](Rule& r) { r.ignoreRanges = true; }, "status 200"},
        {"ShiftedRange", [](Rule& r) { r.rangeShift = 100; }, "starts at another byte"},
        {"OtherTotal", [](Rule& r) { r.contentRange = "bytes 20000-39999/50000"; }, "another size"},
        {"NoContentRange", [](Rule& r) { r.contentRange = "omit"; }, "unreadable"},
    }),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace workertest

namespace workertest {
namespace {

// The header remembers which version of the file its bytes belong to; every
// ranged request asks for that version only.
TEST_F(HttpWorkerTest, RangedRequestCarriesTheFilesValidator) {
    const std::string body = Pattern(20000);
    peer_.Set("/f.bin", Rule::File(body));
    MakeFile(20000, 2, true);
    file_->Header()->SetValidator("\"v1\"");
    Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 1);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("If-Range"), "\"v1\"");
    EXPECT_EQ(requests[0].Header("Range"), "bytes=10000-19999");
}

// The worker's request says what the probe's says: the same User-Agent and
// Referer, the task's headers and the cookies the probe left for this URL;
// the range is the worker's own whatever the task's map holds.
TEST_F(HttpWorkerTest, RangedRequestCarriesTheClientsHeadersAndCookies) {
    const std::string body = Pattern(20000);
    peer_.Set("/f.bin", Rule::File(body));
    config_->SetUserAgent("segfetch/9.9");
    config_->SetReferrer("http://portal.example/page");
    MakeFile(20000, 2, true);
    file_->Header()->SetValidator("W/\"weak\"");
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    downloader::CInfo job = file_->Job(peer_.Url("/f.bin"), 1, &listener_, config_);
    job.SetHeaders({{"Cookie", "id=7; s=1"}, {"X-Client", "installer"}, {"Range", "bytes=0-"}});
    worker->Start(job);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::vector<testsupport::HttpPeer::Request> requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "segfetch/9.9");
    EXPECT_EQ(requests[0].Header("Referer"), "http://portal.example/page");
    EXPECT_EQ(requests[0].Header("Cookie"), "id=7; s=1");
    EXPECT_EQ(requests[0].Header("X-Client"), "installer");
    EXPECT_EQ(requests[0].Header("Range"), "bytes=10000-19999");
    // A weak validator cannot guard a range.
    EXPECT_FALSE(requests[0].HasHeader("If-Range"));
}

TEST_F(HttpWorkerTest, AChangedFileAnsweredWholeIsNotWrittenEvenAtByteZero) {
    // A server whose file changed answers If-Range with the whole new file.
    Rule whole = Rule::File(Pattern(20000, 7));
    whole.ignoreRanges = true;
    peer_.Set("/f.bin", whole);
    config_->SetRetryCount(1);
    MakeFile(20000, 2, true);
    file_->Header()->SetValidator("\"v1\"");
    Launch(new CHttpDownloader(), peer_.Url("/f.bin"), 0);
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(file_->Segment(0)->GetCurrent(), -1);
    EXPECT_EQ(file_->FinishAndRead(), std::string(20000, '\0'));
}

}  // namespace
}  // namespace workertest
