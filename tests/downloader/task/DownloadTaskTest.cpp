#include <Poco/Condition.h>
#include <Poco/File.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/task/DownloadState.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

struct StateCase {
    std::vector<DownloadState> states;
    DownloadState overall;
};

class OverallStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(OverallStateTest, SummarisesTheWorkers) {
    EXPECT_EQ(CDownloadTask::OverallState(GetParam().states), GetParam().overall);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverallStateTest,
    ::testing::ValuesIn(std::vector<StateCase>{
        {{}, DownloadState::Stopped},
        {{DownloadState::Completed, DownloadState::Forbidden, DownloadState::Failed},
         DownloadState::Failed},
        {{DownloadState::Completed, DownloadState::Forbidden}, DownloadState::Forbidden},
        {{DownloadState::Completed, DownloadState::Stopped}, DownloadState::Stopped},
        {{DownloadState::Completed, DownloadState::Completed}, DownloadState::Completed},
        {{DownloadState::Failed, DownloadState::Downloading, DownloadState::Connecting},
         DownloadState::Downloading},
        {{DownloadState::Completed, DownloadState::Connecting, DownloadState::Failed},
         DownloadState::Connecting},
        {{DownloadState::Stopped, DownloadState::Forbidden, DownloadState::Failed},
         DownloadState::Failed},
        {{DownloadState::Forbidden, DownloadState::Stopped}, DownloadState::Stopped},
    }));

TEST(DownloadTaskStartTest, ACapitalSchemePlansButGetsNoWorker) {
    testsupport::HttpPeer peer;
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(std::string(1000, 'x')));
    testsupport::TempDir folder;
    std::string url = peer.Url("/f.bin");
    url.replace(0, 4, "HTTP");

    CDownloadTask task(url, folder.Path(), 0);
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    task.SetConfig(config);
    EXPECT_EQ(task.Start(), common::kUnsupportedProtocol);
    EXPECT_EQ(task.GetState(), DownloadState::Stopped);
    // The planner ran: the probe reached the server and the files exist.
    EXPECT_FALSE(peer.Requests().empty());
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
}

TEST(DownloadTaskStartTest, APlanningFailureIsStartsResult) {
    testsupport::HttpPeer peer;
    peer.Set("/missing", testsupport::HttpPeer::Rule::Status(404));
    testsupport::TempDir folder;
    CDownloadTask task(peer.Url("/missing"), folder.Path(), 0);
    task.SetConfig(new CConfig);
    EXPECT_EQ(task.Start(), common::HttpStatusCode(404));
    EXPECT_EQ(task.GetDownloadedSize(), 0);
}

}  // namespace
}  // namespace downloader

namespace downloader {
namespace {

// Records the task's events; the test thread waits for them.
class TaskEvents : public IDownloadTaskListener {
  public:
    void OnTaskComplete(int64_t) override { Add(&taskCompletes_); }
    void OnTaskError(int64_t, common::ResultPtr) override {}
    void OnTaskStateChange(int64_t, DownloadState state) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        taskStates_.push_back(state);
        changed_.broadcast();
    }
    void OnSegmentComplete(int64_t, int32_t index) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        segmentCompletes_.push_back(index);
        changed_.broadcast();
    }
    void OnSegmentError(int64_t, int32_t, common::ResultPtr) override {}
    void OnSegmentStateChange(int64_t, int32_t index, DownloadState state) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        segmentStates_[index].push_back(state);
        changed_.broadcast();
    }

    // Waits until the task reported this state (or completion for Completed).
    bool WaitForEnd(DownloadState state, long timeoutMs) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        const Poco::Timestamp start;
        while (!Ended(state)) {
            const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
            if (left <= 0 || !changed_.tryWait(mutex_, left)) {
                return Ended(state);
            }
        }
        return true;
    }

    // Waits until `count` segments reported their completion.
    bool WaitForSegments(size_t count, long timeoutMs) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        const Poco::Timestamp start;
        while (segmentCompletes_.size() < count) {
            const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
            if (left <= 0 || !changed_.tryWait(mutex_, left)) {
                return segmentCompletes_.size() >= count;
            }
        }
        return true;
    }

    // Waits until `count` segments last reported `state`.
    bool WaitForSegmentsInState(size_t count, DownloadState state, long timeoutMs) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        const Poco::Timestamp start;
        auto reached = [&] {
            size_t n = 0;
            for (const auto& entry : segmentStates_) {
                n += !entry.second.empty() && entry.second.back() == state ? 1 : 0;
            }
            return n >= count;
        };
        while (!reached()) {
            const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
            if (left <= 0 || !changed_.tryWait(mutex_, left)) {
                return reached();
            }
        }
        return true;
    }

    int taskCompletes() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return taskCompletes_;
    }
    std::vector<int32_t> segmentCompletes() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return segmentCompletes_;
    }
    std::map<int32_t, std::vector<DownloadState>> segmentStates() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return segmentStates_;
    }

  private:
    bool Ended(DownloadState state) const {
        if (state == DownloadState::Completed) {
            return taskCompletes_ > 0;
        }
        return std::find(taskStates_.begin(), taskStates_.end(), state) != taskStates_.end();
    }
    void Add(int* counter) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        ++*counter;
        changed_.broadcast();
    }

    Poco::FastMutex mutex_;
    Poco::Condition changed_;
    int taskCompletes_ = 0;
    std::vector<DownloadState> taskStates_;
    std::vector<int32_t> segmentCompletes_;
    std::map<int32_t, std::vector<DownloadState>> segmentStates_;
};

std::string Bytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return bytes;
}

TEST(DownloadTaskRunTest, TheOutputIsCombinedOnceWhenTheLastSegmentCompletes) {
    testsupport::HttpPeer peer;
    const std::string body = Bytes(40000);
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
    testsupport::TempDir folder;
    TaskEvents events;
    {
        CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(4);
        config->SetRetryInterval(10);
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(events.WaitForEnd(DownloadState::Completed, 20000));
        EXPECT_EQ(task.GetState(), DownloadState::Completed);
        EXPECT_EQ(task.GetDownloadedSize(), 40000);
        EXPECT_EQ(task.GetOutputPath(), folder.File("f.bin"));
        // Completions that come after the combine only report their segment.
        // (Events of workers still running when the task goes are dropped.)
        ASSERT_TRUE(events.WaitForSegments(4, 20000));
    }
    EXPECT_EQ(events.taskCompletes(), 1);
    std::vector<int32_t> segments = events.segmentCompletes();
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(testsupport::ReadFile(folder.File("f.bin")), body);
    EXPECT_FALSE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
    EXPECT_FALSE(Poco::File(folder.File("f.bin.qvsegment_0_header")).exists());
}

TEST(DownloadTaskRunTest, RefusedWorkersAreGivenUpWhenNothingIsActive) {
    testsupport::HttpPeer peer;
    const std::string body = Bytes(30000);
    // The probe is answered; then one connection at a time, and that one
    // never sends its body: the others are refused and no connection frees.
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body).Times(1));
    testsupport::HttpPeer::Rule held = testsupport::HttpPeer::Rule::File(body);
    held.stall = true;
    held.maxConcurrent = 1;
    peer.Add("/f.bin", held);
    testsupport::TempDir folder;
    TaskEvents events;
    {
        CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(3);
        config->SetRetryCount(2);
        config->SetRetryInterval(10);
        config->SetTimeout(1000);
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(events.WaitForEnd(DownloadState::Failed, 20000));
        EXPECT_EQ(task.GetState(), DownloadState::Failed);
        // Events of workers that end after the task went are not reported.
        EXPECT_TRUE(events.WaitForSegmentsInState(3, DownloadState::Failed, 10000));
        // The task goes while the held connection still stalls: its worker
        // is woken and joined, nothing outlives the task.
    }
    EXPECT_EQ(events.taskCompletes(), 0);
    // Each worker waited refused, then was given up.
    for (const auto& entry : events.segmentStates()) {
        const std::vector<DownloadState>& states = entry.second;
        EXPECT_NE(std::find(states.begin(), states.end(), DownloadState::Forbidden), states.end())
            << entry.first;
        EXPECT_EQ(states.back(), DownloadState::Failed) << entry.first;
    }
    EXPECT_EQ(events.segmentStates().size(), 3u);
    EXPECT_FALSE(Poco::File(folder.File("f.bin")).exists());
}

// A server that sends the heads and then nothing: stopping or destroying the
// task ends every worker within a second, whatever the time-out, and keeps
// the files for a resume.
class DownloadTaskShutdownTest : public ::testing::TestWithParam<bool> {};

// Parameter: Stop before the task goes (else only its destructor ends it).
TEST_P(DownloadTaskShutdownTest, AStalledServerDoesNotHoldTheTask) {
    testsupport::HttpPeer peer;
    const std::string body = Bytes(40000);
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body).Times(1));
    testsupport::HttpPeer::Rule stalled = testsupport::HttpPeer::Rule::File(body);
    stalled.stall = true;
    peer.Add("/f.bin", stalled);
    testsupport::TempDir folder;
    TaskEvents events;
    Poco::Timestamp stopped;
    {
        CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(4);
        config->SetRetryCount(5);
        config->SetTimeout(120000);
        config->SetMinSpeed(0);
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        // The probe and one request per segment.
        ASSERT_TRUE(peer.WaitForRequests(5, 10000));
        stopped.update();
        if (GetParam()) {
            task.Stop();
            ASSERT_TRUE(events.WaitForEnd(DownloadState::Stopped, 1000));
            EXPECT_EQ(task.GetState(), DownloadState::Stopped);
        }
    }
    EXPECT_LT(stopped.elapsed(), 1000000);
    EXPECT_EQ(events.taskCompletes(), 0);
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0_header")).exists());
}

INSTANTIATE_TEST_SUITE_P(StopFirstOrNot, DownloadTaskShutdownTest, ::testing::Bool());

// Stopped while every connection stalls, the same task starts again against
// a server that answers and completes the file from what it kept.
TEST(DownloadTaskStopTest, StoppedWhileStalledThenStartedAgainCompletesTheFile) {
    testsupport::HttpPeer peer;
    const std::string body = Bytes(40000);
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body).Times(1));
    testsupport::HttpPeer::Rule stalled = testsupport::HttpPeer::Rule::File(body);
    stalled.stall = true;
    peer.Add("/f.bin", stalled);
    testsupport::TempDir folder;
    TaskEvents events;
    {
        CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(4);
        config->SetTimeout(120000);
        config->SetMinSpeed(0);
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(peer.WaitForRequests(5, 10000));
        task.Stop();
        ASSERT_TRUE(events.WaitForEnd(DownloadState::Stopped, 1000));
        EXPECT_FALSE(Poco::File(folder.File("f.bin")).exists());

        peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(events.WaitForEnd(DownloadState::Completed, 20000));
        EXPECT_EQ(task.GetState(), DownloadState::Completed);
        EXPECT_EQ(task.GetDownloadedSize(), 40000);
        ASSERT_TRUE(events.WaitForSegments(4, 20000));
    }
    EXPECT_EQ(events.taskCompletes(), 1);
    EXPECT_EQ(testsupport::ReadFile(folder.File("f.bin")), body);
    EXPECT_FALSE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
}

}  // namespace
}  // namespace downloader
