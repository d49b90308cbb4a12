/*
 * Checks that an HTTP worker does not hang on a slow or silent server. A Stop or the destructor
 * must end a read blocked on a stalled answer within a second despite a two-minute timeout. A Stop
 * issued before the worker's thread takes its Start must still reach the connection made later. A
 * minimum speed must drop a trickle but keep a slow live transfer. Interim answers are skipped up
 * to 20, and a deadline fails a stalled download with its own code and no retry. Each test sets
 * the shared HttpPeer's rule for "/f.bin" and plans a matching file before the worker starts.
 */
#include <gtest/gtest.h>

#include <Poco/Timestamp.h>

#include <string>
#include <vector>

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

// Milliseconds since `start`.
long ElapsedMs(const Poco::Timestamp& start) {
    // Timestamp::elapsed is in microseconds, so dividing by 1000 gives milliseconds.
    return static_cast<long>(start.elapsed() / 1000);
}

class LivenessTest : public WorkerTest {
  protected:
    // A worker whose answer sends its head and then nothing; returns once the
    // worker is reading the body.
    DownloaderPtr LaunchStalled() {
        // The answer sends the head of a 20000-byte body and then stalls, and the file is planned
        // at the same 20000 bytes in one segment.
        Rule stalled = Rule::File(Pattern(20000));
        stalled.stall = true;
        peer_.Set("/f.bin", stalled);
        MakeFile(20000, 1, true);
        DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
        // Waiting for the request and then for Downloading puts the worker inside its body read
        // before the caller acts on it.
        EXPECT_TRUE(peer_.WaitForRequests(1, 10000));
        EXPECT_TRUE(WaitForState(downloader::DownloadState::Downloading));
        return worker;
    }

    testsupport::HttpPeer peer_;
};

// How the worker is told to end while its read waits on a silent server.
enum class Ending { Stop, Destroy };

class StalledReadTest : public LivenessTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(StalledReadTest, EndsWithinASecondWhateverTheTimeout) {
    // With a two-minute timeout and no minimum speed, neither the time-out nor the speed check can
    // end the read inside the one-second bound, so only the wake-up can.
    config_->SetTimeout(120000);
    config_->SetMinSpeed(0);
    DownloaderPtr worker = LaunchStalled();
    const Poco::Timestamp start;
    if (GetParam() == Ending::Stop) {
        worker->Stop();
        ASSERT_TRUE(WaitForState(downloader::DownloadState::Stopped, testsupport::TimeBound(1000)));
        EXPECT_EQ(worker->GetLastResult().GetCode(), common::kFileStop);
        // The wake-up is not reported as a failure of the connection.
        EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 0);
        // Exactly one Stopped end is reported, so the stop is reported once.
        EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Stopped), 1);
    } else {
        // The last reference: the destructor wakes the read and joins.
        workers_.clear();
        worker = nullptr;
    }
    // The same one-second bound applies to both endings, measured from just before the Stop or the
    // release.
    EXPECT_LT(ElapsedMs(start), testsupport::TimeBound(1000));
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledReadTest,
                         ::testing::Values(Ending::Stop, Ending::Destroy));

// The Stop may come before the worker's thread has taken its Start; the
// wake-up must still reach the connection that download then makes.
TEST_F(LivenessTest, AStopBeforeTheWorkerTakesItsStartStillEndsASilentServer) {
    config_->SetTimeout(120000);
    Rule silent = Rule::File(Pattern(20000));
    silent.silent = true;
    peer_.Set("/f.bin", silent);
    MakeFile(20000, 1, true);
    // The worker is started by hand rather than through Launch so that Stop can follow Start with
    // no wait for Downloading in between.
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    worker->StartThread(file_->Writer());
    worker->Start(file_->Job(peer_.Url("/f.bin"), 0, &listener_, config_));
    worker->Stop();
    // Timing starts after Stop returns, so it measures only how long the stopped worker takes to
    // report Stopped.
    const Poco::Timestamp start;
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Stopped, testsupport::TimeBound(1000)));
    EXPECT_LT(ElapsedMs(start), testsupport::TimeBound(1000));
}

struct SpeedCase {
    const char* name;
    int dripBytes;
    int dripPauseMs;
    int64_t size;
    downloader::DownloadState finalState;
};

class MinimumSpeedTest : public LivenessTest, public ::testing::WithParamInterface<SpeedCase> {};

// Minimum 200 bytes/s over 1 s; the time-out alone would never end a trickle.
TEST_P(MinimumSpeedTest, ATrickleIsDroppedAndASlowButLiveConnectionKept) {
    const SpeedCase& c = GetParam();
    // With no retries, the first dropped connection ends the download, and bytes arriving every
    // 100 ms or faster keep the 5000 ms timeout from ever firing.
    config_->SetRetryCount(0);
    config_->SetTimeout(5000);
    config_->SetMinSpeed(200);
    config_->SetMinSpeedTime(1);
    Rule slow = Rule::File(Pattern(static_cast<size_t>(c.size)));
    // Trickle sends 2 bytes every 100 ms, which is 20 bytes/s and below the 200 bytes/s minimum.
    // SlowButLive sends 100 bytes every 50 ms, which is 2000 bytes/s, so its 4000 bytes take about
    // two seconds.
    slow.dripBytes = c.dripBytes;
    slow.dripPauseMs = c.dripPauseMs;
    peer_.Set("/f.bin", slow);
    MakeFile(c.size, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    // 8000 ms leaves room beyond the 5000 ms timeout and the SlowButLive transfer of about two
    // seconds.
    ASSERT_TRUE(WaitForState(c.finalState, 8000));
    if (c.finalState == downloader::DownloadState::Failed) {
        // The attempt itself fails as a broken connection, while the overall result is
        // kTooManyRetries because no retries were allowed. The message is printed only if the
        // check fails.
        EXPECT_EQ(worker->GetLastError(), common::kConnectionBroken);
        const std::string message = worker->GetLastResult().GetResultItem()->GetMessage();
        EXPECT_EQ(worker->GetLastResult().GetCode(), common::kTooManyRetries) << message;
    } else {
        EXPECT_EQ(file_->FinishAndRead(), Pattern(static_cast<size_t>(c.size)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MinimumSpeedTest,
                         ::testing::ValuesIn(std::vector<SpeedCase>{
                             // 20 bytes/s: the whole file would take 100 s.
                             {"Trickle", 2, 100, 2000, downloader::DownloadState::Failed},
                             // 2000 bytes/s for about two seconds.
                             {"SlowButLive", 100, 50, 4000, downloader::DownloadState::Completed},
                         }),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) {
                             return std::string(info.param.name);
                         });

struct InterimCase {
    int interim;
    downloader::DownloadState finalState;
    int32_t lastError;
};

class InterimAnswersTest : public LivenessTest,
                           public ::testing::WithParamInterface<InterimCase> {};

TEST_P(InterimAnswersTest, AreSkippedUpToTheBound) {
    Rule rule = Rule::File(Pattern(5000));
    // The peer sends this many interim answers before the file itself.
    rule.interim = GetParam().interim;
    peer_.Set("/f.bin", rule);
    MakeFile(5000, 1, true);
    DownloaderPtr worker = Launch(new CHttpDownloader(), peer_.Url("/f.bin"));
    ASSERT_TRUE(WaitForState(GetParam().finalState, 10000));
    EXPECT_EQ(worker->GetLastError(), GetParam().lastError);
}

// 20 interim answers still complete, but 21 fail with kTooManyInterimAnswers, so 20 is the largest
// number skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, InterimAnswersTest,
    ::testing::ValuesIn(std::vector<InterimCase>{
        {1, downloader::DownloadState::Completed, 0},
        {20, downloader::DownloadState::Completed, 0},
        {21, downloader::DownloadState::Failed, common::kTooManyInterimAnswers},
        {500, downloader::DownloadState::Failed, common::kTooManyInterimAnswers},
    }));

TEST_F(LivenessTest, TheTimeLimitEndsAStalledDownloadWithItsOwnCode) {
    // The long timeout, no minimum speed and five retries leave the deadline as the only thing
    // that can end the stall, and the single-request check shows that it is not retried.
    config_->SetTimeout(120000);
    config_->SetMinSpeed(0);
    config_->SetRetryCount(5);
    Rule stalled = Rule::File(Pattern(20000));
    stalled.stall = true;
    peer_.Set("/f.bin", stalled);
    MakeFile(20000, 1, true);
    DownloaderPtr worker = new CHttpDownloader();
    workers_.push_back(worker);
    // The deadline is an absolute time in epoch microseconds, 500 ms from now, and it is set
    // before the thread starts and before Start.
    worker->SetDeadline(Poco::Timestamp().epochMicroseconds() + 500000);
    worker->StartThread(file_->Writer());
    const Poco::Timestamp start;
    worker->Start(file_->Job(peer_.Url("/f.bin"), 0, &listener_, config_));
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed, 5000));
    // Failing in under two seconds shows the 500 ms deadline ended the attempt rather than the
    // two-minute timeout.
    EXPECT_LT(ElapsedMs(start), testsupport::TimeBound(2000));
    EXPECT_EQ(worker->GetLastResult().GetCode(), common::kTimeLimitReached);
    // One attempt: the limit is not retried.
    EXPECT_EQ(peer_.Requests().size(), 1u);
}

}  // namespace
}  // namespace workertest
