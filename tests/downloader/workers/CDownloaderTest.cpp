/*
 * Each test drives a CHttpDownloader through WorkerTest's Launch against a loopback HttpPeer or a
 * port with no listener. It then checks what the RecordingListener saw (states, failed attempts
 * and ends) along with the worker's last result. The cases cover refused connections with growing
 * retry waits, and 403 answers that hold the worker in Forbidden until AbortIfForbidden or
 * Restart. They also cover stops and teardown during a retry wait, commands sent before a thread
 * or a job exists, jobs that fail validation without a retry, and the query the worker appends to
 * request URLs. Clearing workers_ joins the worker's thread, so tests that count every event clear
 * it before counting.
 */
#include <gtest/gtest.h>

#include <Poco/DateTime.h>
#include <Poco/Stopwatch.h>

#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CHttpDownloader.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"
#include "support/TimeBound.h"

namespace workertest {
namespace {

using downloader::CHttpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;

// Shared fixture for the HTTP worker tests; it adds only a URL that makes every connect fail at
// once.
class CDownloaderTest : public WorkerTest {
  protected:
    // A loopback URL where nothing listens.
    static std::string RefusingUrl() {
        return "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/f.bin";
    }
};

// Three attempts against a refusing port must each publish Connecting and one failed attempt. Only
// then does a single end arrive with kTooManyRetries, and the run takes at least the two halved
// waits.
TEST_F(CDownloaderTest, RefusedConnectionsUseEveryAttemptWithGrowingWaitsThenFail) {
    config_->SetRetryCount(3);
    config_->SetRetryInterval(60);
    MakeFile(10000, 1, true);
    Poco::Stopwatch watch;
    watch.start();
    const std::string url = RefusingUrl();
    DownloaderPtr worker = Launch(new CHttpDownloader(), url);
    // The worker is launched before the watch stops, so the elapsed time spans every attempt and
    // wait.
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    watch.stop();

    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Connecting), 3);
    // One failure per attempt, then one end with the exhausted retries' code.
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 3);
    ASSERT_EQ(listener_.Ends().size(), 1u);
    EXPECT_EQ(listener_.Ends()[0].code, common::kTooManyRetries);
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);
    // Two waits between three attempts: at least half of 60 ms, then half
    // of 120 ms; none after the last attempt.
    EXPECT_GE(watch.elapsed(), (30 + 60) * 1000);
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kTooManyRetries);
    // It says it gave up, and what the last attempt met.
    const std::string where =
        url.substr(std::string("http://").size(), url.rfind('/') - std::string("http://").size());
    EXPECT_EQ(
        result.GetResultItem()->GetMessage(),
        "gave up after 3 attempts; the last: cannot connect to " + where + ": connection refused");
    // After giving up, the worker holds no open connection.
    EXPECT_FALSE(worker->IsConnected());
}

// A peer that answers 403 to every request uses up all three attempts, so the peer sees exactly
// three requests. The worker then rests in Forbidden with the 403 as its last error instead of
// Failed, and its thread stays up.
TEST_F(CDownloaderTest, ForbiddenAnswersEndForbiddenWithTheThreadAliveUntilAborted) {
    config_->SetRetryCount(3);
    testsupport::HttpPeer peer;
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::Status(403));
    MakeFile(10000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Forbidden, 10000));
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Forbidden), 1);
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 3);
    EXPECT_EQ(peer.Requests().size(), 3u);
    EXPECT_EQ(worker->GetState(), downloader::DownloadState::Forbidden);
    EXPECT_EQ(worker->GetLastError(), common::HttpStatusCode(403));

    // The thread still takes commands.
    worker->AbortIfForbidden();
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(worker->GetState(), downloader::DownloadState::Failed);
    // Given up, it ends once more: failed, with the refusal it waited on.
    const std::vector<downloader::WorkerEnd> ends = listener_.Ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].state, downloader::DownloadState::Failed);
    EXPECT_EQ(ends[1].code, common::kTooManyRetries);
    // The second end carries the same account as the first, so the refusal stays the reason given.
    EXPECT_EQ(ends[1].message, ends[0].message);
}

// One way a download can end, with the end the listener must receive for it.
struct EndCase {
    const char* name;
    int status;  // what the server answers: 200 with the file, or this status
    downloader::DownloadState state;
    // 0 for a completed download, otherwise the code the end must carry.
    int32_t code;
    // Prefix that the end's message must start with; the empty prefix matches any message.
    const char* messageStart;
};

// Runs the end check once for each EndCase, on top of the HTTP fixture.
class WorkerEndTest : public CDownloaderTest, public ::testing::WithParamInterface<EndCase> {};

// However a download ends, its end comes once, last, with the state it
// settled in and the code and account it published.
TEST_P(WorkerEndTest, EndIsToldOnceWithItsStateCodeAndMessage) {
    // A single attempt makes the Forbidden case give up at once, hence "gave up after 1 attempts"
    // in its expected message.
    config_->SetRetryCount(1);
    testsupport::HttpPeer peer;
    const std::string body = Pattern(3000);
    peer.Set("/f.bin", GetParam().status == 200
                           ? testsupport::HttpPeer::Rule::File(body)
                           : testsupport::HttpPeer::Rule::Status(GetParam().status));
    MakeFile(3000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitFor(Kind::Ended, 10000));
    // A completed download publishes no account, so the expected message is empty rather than read
    // from the result.
    const std::string published = GetParam().code == 0
                                      ? std::string()
                                      : worker->GetLastResult().GetResultItem()->GetMessage();
    // The local reference is dropped first, so clearing workers_ leaves no worker object behind
    // when the join happens.
    worker = nullptr;
    workers_.clear();  // joined: everything it reports is in

    const std::vector<downloader::WorkerEnd> ends = listener_.Ends();
    ASSERT_EQ(ends.size(), 1u);
    // The end must be the very last event, so nothing is reported after it.
    EXPECT_EQ(listener_.Events().back().kind, Kind::Ended);
    EXPECT_EQ(ends[0].state, GetParam().state);
    EXPECT_EQ(ends[0].code, GetParam().code);
    // rfind with position 0 only matches at the start, so this tests that the message begins with
    // messageStart.
    EXPECT_EQ(ends[0].message.rfind(GetParam().messageStart, 0), 0u) << ends[0].message;
    // The account sent with the end is exactly the one the worker stored as its last result.
    EXPECT_EQ(ends[0].message, published);
}

// A file answer completes with code 0. A 404 fails with that status as the code. A 403 ends
// Forbidden, carrying the retries-exhausted code.
INSTANTIATE_TEST_SUITE_P(
    Ends, WorkerEndTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        {"Completed", 200, downloader::DownloadState::Completed, 0, ""},
        {"Error", 404, downloader::DownloadState::Failed, common::HttpStatusCode(404), "HTTP 404 "},
        {"Forbidden", 403, downloader::DownloadState::Forbidden, common::kTooManyRetries,
         "gave up after 1 attempts; the last: HTTP 403 "},
    }),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Restart needs both a running thread and a job it has seen; lacking either, it returns false and
// publishes no state.
TEST_F(CDownloaderTest, RestartWithoutAJobLeavesTheStateAlone) {
    MakeFile(10000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    EXPECT_FALSE(worker->Restart());  // no thread yet
    worker->StartThread(file_->Writer());
    EXPECT_FALSE(worker->Restart());  // no job yet
    EXPECT_EQ(worker->GetState(), downloader::DownloadState::Stopped);
    EXPECT_TRUE(listener_.States().empty());
}

// The peer refuses once and then serves the file. Restart after the Forbidden end reuses the
// stored job, so a second request fetches the whole body.
TEST_F(CDownloaderTest, RestartAfterForbiddenFetchesTheSameJobAgain) {
    testsupport::HttpPeer peer;
    const std::string body = Pattern(4000);
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::Status(403).Times(1));
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body));
    MakeFile(4000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Forbidden, 10000));
    ASSERT_TRUE(worker->Restart());
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
    EXPECT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(file_->FinishAndRead(), body);
}

// The abort reaches an idle worker in Stopped and leaves nothing behind: the job started afterward
// completes without any Failed state.
TEST_F(CDownloaderTest, AbortIsIgnoredUnlessForbidden) {
    testsupport::HttpPeer peer;
    const std::string body = Pattern(3000);
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
    MakeFile(3000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    // Sent after StartThread but before any job.
    worker->AbortIfForbidden();  // idle, state Stopped: nothing is queued
    worker->Start(file_->Job(peer.Url("/f.bin"), 0, &listener_, config_));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Completed));
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Failed), 0);
    EXPECT_EQ(file_->FinishAndRead(), body);
}

// The retry wait is set to 20 s, far beyond the test's time bound. A Stop sent after the first
// failed attempt must therefore cut the wait short rather than let it run out.
TEST_F(CDownloaderTest, StopDuringRetryWaitEndsAtOnceStopped) {
    config_->SetRetryCount(3);
    config_->SetRetryInterval(20000);
    MakeFile(10000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), RefusingUrl());
    ASSERT_TRUE(listener_.WaitFor(Kind::AttemptFailed, 10000));
    Poco::Stopwatch watch;
    watch.start();
    worker->Stop();
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Stopped, 10000));
    EXPECT_LT(watch.elapsed(), testsupport::TimeBound(10000 * 1000));
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kFileStop);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "File Stop");
    // Only one Connecting is published: the stop prevents the second attempt.
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Connecting), 1);
    ASSERT_EQ(listener_.Ends().size(), 1u);
    EXPECT_EQ(listener_.Ends()[0].code, common::kFileStop);
    EXPECT_EQ(listener_.Ends()[0].message, "File Stop");
}

// Same wait as above, but the worker is destroyed instead of stopped; teardown must not sit out
// the 20 s interval.
TEST_F(CDownloaderTest, DestroyingDuringRetryWaitQuitsStopped) {
    config_->SetRetryCount(3);
    config_->SetRetryInterval(20000);
    MakeFile(10000, 1, true);
    Launch(new CHttpDownloader(), RefusingUrl());
    ASSERT_TRUE(listener_.WaitFor(Kind::AttemptFailed, 10000));
    Poco::Stopwatch watch;
    watch.start();
    workers_.clear();  // Quit, then join
    EXPECT_LT(watch.elapsed(), testsupport::TimeBound(10000 * 1000));
    // The last state published before the join is Stopped, not Failed.
    EXPECT_EQ(listener_.States().back(), downloader::DownloadState::Stopped);
}

// A Stop with no job running is not remembered. The job started after it completes normally and
// publishes no Stopped state.
TEST_F(CDownloaderTest, StopWhileIdleIsIgnored) {
    testsupport::HttpPeer peer;
    const std::string body = Pattern(5000);
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
    MakeFile(5000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    worker->Stop();
    worker->Start(file_->Job(peer.Url("/f.bin"), 0, &listener_, config_));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Completed), 1);
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Stopped), 0);
    EXPECT_EQ(file_->FinishAndRead(), body);
}

// An empty URL is rejected before any connection is made. The only state is Failed and no attempt
// counts against the three retries.
TEST_F(CDownloaderTest, EmptyUrlFailsAtOnceWithoutRetry) {
    config_->SetRetryCount(3);
    MakeFile(10000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), "");
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    EXPECT_EQ(listener_.States(),
              std::vector<downloader::DownloadState>{downloader::DownloadState::Failed});
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Connecting), 0);
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 0);
    const common::CResult result = worker->GetLastResult();
    EXPECT_EQ(result.GetCode(), common::kMissingJobData);
    EXPECT_EQ(result.GetResultItem()->GetMessage(), "Failed to get download Url from INFO");
}

// A job without a segment fails validation with its own message, before the unreachable URL on
// port 1 is ever tried.
TEST_F(CDownloaderTest, JobWithoutSegmentFailsValidation) {
    MakeFile(10000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    downloader::CInfo job = file_->Job("http://127.0.0.1:1/f.bin", 0, &listener_, config_);
    // An empty SegmentPtr replaces the segment the helper set on the job.
    job.SetSegment(downloader::SegmentPtr());
    worker->Start(job);
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed));
    EXPECT_EQ(worker->GetLastResult().GetResultItem()->GetMessage(),
              "Failed to get Part File Name from FilePart");
}

// Without StartThread, Start is dropped: the worker never creates a progress object.
TEST_F(CDownloaderTest, StartBeforeTheThreadRunsDoesNothing) {
    MakeFile(10000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->Start(file_->Job("http://127.0.0.1:1/f.bin", 0, &listener_, config_));
    EXPECT_TRUE(worker->GetProgress().isNull());
}

// A URL given to DecorateRequestUrl and the exact string it must return.
struct DecorateCase {
    const char* name;
    std::string url;
    std::string expected;
};

class DecorateRequestUrlTest : public ::testing::TestWithParam<DecorateCase> {};

// The clock is replaced by a fixed time, so dl_start_time in the result is predictable.
TEST_P(DecorateRequestUrlTest, AppendsStartTimeAndThreadId) {
    CHttpDownloader worker;
    worker.SetClock([] { return Poco::DateTime(2024, 1, 31, 23, 59, 59).timestamp(); });
    // Without a job the worker counts as the first of one segment.
    EXPECT_EQ(worker.DecorateRequestUrl(GetParam().url), GetParam().expected);
}

// A URL without a query gets '?' before the added parameters, one with a query gets '&', and an
// empty URL is returned unchanged.
INSTANTIATE_TEST_SUITE_P(
    Urls, DecorateRequestUrlTest,
    ::testing::ValuesIn(std::vector<DecorateCase>{
        {"NoQuery", "http://h/f.bin", "http://h/f.bin?dl_start_time=20240131_235959&thread_id=1_1"},
        {"WithQuery", "http://h/f.bin?web_ver=1",
         "http://h/f.bin?web_ver=1&dl_start_time=20240131_235959&thread_id=1_1"},
        {"Empty", "", ""},
    }),
    [](const ::testing::TestParamInfo<DecorateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace workertest
