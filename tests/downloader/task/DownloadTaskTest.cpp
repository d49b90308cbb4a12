#include <Poco/Condition.h>
#include <Poco/File.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../writer/WriterDoubles.h"
#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/types/DownloadState.h"
#include "downloader/workers/CGeneralDownloader.h"
#include "support/FtpServer.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace downloader {
namespace {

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
    void OnTaskEnd(int64_t, const TaskOutcome& outcome) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        ends_.push_back(outcome);
        log_.push_back("end");
        changed_.broadcast();
    }
    void OnTaskStateChange(int64_t, DownloadState state) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        taskStates_.push_back(state);
        log_.push_back("state");
        changed_.broadcast();
    }
    void OnSegmentComplete(int64_t, int32_t index) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        segmentCompletes_.push_back(index);
        log_.push_back("segment complete");
        changed_.broadcast();
    }
    void OnSegmentError(int64_t, int32_t, common::ResultPtr) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        log_.push_back("segment error");
    }
    void OnSegmentStateChange(int64_t, int32_t index, DownloadState state) override {
        Poco::FastMutex::ScopedLock lock(mutex_);
        segmentStates_[index].push_back(state);
        log_.push_back("segment state");
        changed_.broadcast();
    }

    // Waits until `count` terminal events arrived.
    bool WaitForEnds(size_t count, long timeoutMs) {
        return WaitUntil([&] { return ends_.size() >= count; }, timeoutMs);
    }

    // Waits until the run ended this way (Completed, Failed or Stopped).
    bool WaitForEnd(DownloadState state, long timeoutMs) {
        const TaskEnd wanted = state == DownloadState::Completed ? TaskEnd::Completed
                               : state == DownloadState::Failed  ? TaskEnd::Failed
                                                                 : TaskEnd::Stopped;
        return WaitUntil([&] { return !ends_.empty() && ends_.front().end == wanted; }, timeoutMs);
    }

    // Waits until `count` segments reported their completion.
    bool WaitForSegments(size_t count, long timeoutMs) {
        return WaitUntil([&] { return segmentCompletes_.size() >= count; }, timeoutMs);
    }

    // Waits until `count` segments last reported `state`.
    bool WaitForSegmentsInState(size_t count, DownloadState state, long timeoutMs) {
        return WaitUntil(
            [&] {
                size_t n = 0;
                for (const auto& entry : segmentStates_) {
                    n += !entry.second.empty() && entry.second.back() == state ? 1 : 0;
                }
                return n >= count;
            },
            timeoutMs);
    }

    std::vector<TaskOutcome> ends() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return ends_;
    }
    int taskCompletes() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return static_cast<int>(std::count_if(ends_.begin(), ends_.end(), [](const TaskOutcome& o) {
            return o.end == TaskEnd::Completed;
        }));
    }
    std::vector<DownloadState> taskStates() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return taskStates_;
    }
    std::vector<int32_t> segmentCompletes() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return segmentCompletes_;
    }
    std::map<int32_t, std::vector<DownloadState>> segmentStates() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return segmentStates_;
    }
    // Every event in the order it arrived.
    std::vector<std::string> log() {
        Poco::FastMutex::ScopedLock lock(mutex_);
        return log_;
    }

  private:
    template <typename Done>
    bool WaitUntil(Done done, long timeoutMs) {
        Poco::FastMutex::ScopedLock lock(mutex_);
        const Poco::Timestamp start;
        while (!done()) {
            const long left = timeoutMs - static_cast<long>(start.elapsed() / 1000);
            if (left <= 0 || !changed_.tryWait(mutex_, left)) {
                return done();
            }
        }
        return true;
    }

    Poco::FastMutex mutex_;
    Poco::Condition changed_;
    std::vector<TaskOutcome> ends_;
    std::vector<DownloadState> taskStates_;
    std::vector<int32_t> segmentCompletes_;
    std::map<int32_t, std::vector<DownloadState>> segmentStates_;
    std::vector<std::string> log_;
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

// A task started again after the server's file changed reports the new
// file's size, not the one its first run saw.
TEST(DownloadTaskRunTest, ASecondStartReportsTheSizeOfItsOwnFile) {
    testsupport::HttpPeer peer;
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(Bytes(40000)));
    testsupport::TempDir folder;
    TaskEvents events;
    CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
    task.SetConfig(new CConfig);
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnds(1, 20000));
    EXPECT_EQ(task.GetFileSize(), 40000);

    const std::string smaller = Bytes(30000).replace(0, 5, "new!!");
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(smaller));
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnds(2, 20000));
    EXPECT_EQ(task.GetState(), DownloadState::Completed);
    EXPECT_EQ(task.GetFileSize(), 30000);
    EXPECT_EQ(task.GetDownloadedSize(), 30000);
    EXPECT_EQ(testsupport::ReadFile(task.GetOutputPath()), smaller);
}

// The scheme is read without regard to case: the probe and the workers
// agree, and the file arrives whole.
TEST(DownloadTaskRunTest, ACapitalSchemeDownloads) {
    testsupport::HttpPeer peer;
    const std::string body = Bytes(30000);
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
    testsupport::TempDir folder;
    std::string url = peer.Url("/f.bin");
    url.replace(0, 4, "HTTP");
    TaskEvents events;
    {
        CDownloadTask task(url, folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(2);
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(events.WaitForEnd(DownloadState::Completed, 20000));
        EXPECT_EQ(task.GetDownloadedSize(), 30000);
    }
    EXPECT_EQ(testsupport::ReadFile(folder.File("f.bin")), body);
    // The probe and one ranged request per segment.
    EXPECT_EQ(peer.Requests().size(), 3u);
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
            ASSERT_TRUE(events.WaitForEnd(DownloadState::Stopped, testsupport::TimeBound(1000)));
            EXPECT_EQ(task.GetState(), DownloadState::Stopped);
        }
    }
    EXPECT_LT(stopped.elapsed(), testsupport::TimeBound(1000000));
    EXPECT_EQ(events.taskCompletes(), 0);
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0_header")).exists());
}

INSTANTIATE_TEST_SUITE_P(StopFirstOrNot, DownloadTaskShutdownTest, ::testing::Bool());

// The real system calls, except that a rename is refused.
class RenameRefused : public testing_doubles::FaultyFileSystem {
  public:
    int RenameNoReplace(const std::string&, const std::string&) override { return -EACCES; }
};

enum class Fault { None, NotFound, WriteFails, RenameFails, Stop };

struct EndingCase {
    const char* name;
    Fault fault;
    TaskEnd end;
    int32_t code;
};

class DownloadTaskEndingTest : public ::testing::TestWithParam<EndingCase> {};

// However a run ends, the client hears it once, last, with the code of what
// ended it; only a completed run leaves an output file.
TEST_P(DownloadTaskEndingTest, OneTerminalEventWithTheOutcome) {
    const EndingCase& c = GetParam();
    testsupport::HttpPeer peer;
    const std::string body = Bytes(40000);
    if (c.fault == Fault::NotFound) {
        peer.Set("/f.bin", testsupport::HttpPeer::Rule::Status(404));
    } else if (c.fault == Fault::Stop) {
        peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body).Times(1));
        testsupport::HttpPeer::Rule stalled = testsupport::HttpPeer::Rule::File(body);
        stalled.stall = true;
        peer.Add("/f.bin", stalled);
    } else {
        peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(body));
    }
    std::shared_ptr<testing_doubles::FaultyFileSystem> fileSystem =
        c.fault == Fault::RenameFails ? std::make_shared<RenameRefused>()
                                      : std::make_shared<testing_doubles::FaultyFileSystem>();
    if (c.fault == Fault::WriteFails) {
        fileSystem->FailWriteAt(0, ENOSPC);
    }
    testsupport::TempDir folder;
    TaskEvents events;
    {
        CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(2);
        config->SetRetryCount(1);
        config->SetRetryInterval(10);
        config->SetTimeout(5000);
        config->SetMinSpeed(0);
        task.SetConfig(config);
        task.SetFileSystem(fileSystem);
        task.SetListener(&events);
        const int32_t started = task.Start();
        EXPECT_EQ(started, c.fault == Fault::NotFound ? c.code : 0);
        if (c.fault == Fault::Stop) {
            // The probe and one request per segment.
            ASSERT_TRUE(peer.WaitForRequests(3, 10000));
            task.Stop();
        }
        ASSERT_TRUE(events.WaitForEnds(1, 20000));
        if (started == 0) {
            EXPECT_EQ(task.GetState(), c.end == TaskEnd::Completed ? DownloadState::Completed
                                       : c.end == TaskEnd::Failed  ? DownloadState::Failed
                                                                   : DownloadState::Stopped);
        }
    }
    const std::vector<TaskOutcome> ends = events.ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].end, c.end);
    EXPECT_EQ(ends[0].code, c.code) << ends[0].message;
    const std::vector<std::string> log = events.log();
    EXPECT_EQ(log.back(), "end");
    const std::vector<DownloadState> states = events.taskStates();
    EXPECT_LE(std::count(states.begin(), states.end(), DownloadState::Failed), 1);
    EXPECT_EQ(Poco::File(folder.File("f.bin")).exists(), c.end == TaskEnd::Completed);
    if (c.end == TaskEnd::Completed) {
        EXPECT_EQ(testsupport::ReadFile(folder.File("f.bin")), body);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DownloadTaskEndingTest,
    ::testing::ValuesIn(std::vector<EndingCase>{
        {"Complete", Fault::None, TaskEnd::Completed, common::kSuccess},
        {"ProbeRefused", Fault::NotFound, TaskEnd::Failed, common::HttpStatusCode(404)},
        {"WriteFails", Fault::WriteFails, TaskEnd::Failed, common::kWriteFailed},
        {"RenameFails", Fault::RenameFails, TaskEnd::Failed, common::kWriteFailed},
        {"Stop", Fault::Stop, TaskEnd::Stopped, common::kFileStop},
    }),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// Calls the task back from its terminal event: the getters, Stop, and the
// first time Start again.
class CallingBack : public TaskEvents {
  public:
    void OnTaskEnd(int64_t taskId, const TaskOutcome& outcome) override {
        state = task->GetState();
        downloaded = task->GetDownloadedSize();
        output = task->GetOutputPath();
        task->Stop();
        if (restarts++ == 0 && restart) {
            restartCode = task->Start();
        }
        TaskEvents::OnTaskEnd(taskId, outcome);
    }

    CDownloadTask* task = nullptr;
    bool restart = false;
    // Written on the event thread before the end is recorded, read after.
    DownloadState state = DownloadState::Failed;
    int64_t downloaded = -1;
    std::string output;
    int restarts = 0;
    int32_t restartCode = 0;
};

TEST(DownloadTaskCallbackTest, AListenerMayStartTheTaskAgainFromItsEnd) {
    testsupport::HttpPeer peer;
    peer.Set("/missing", testsupport::HttpPeer::Rule::Status(404));
    testsupport::TempDir folder;
    CallingBack events;
    CDownloadTask task(peer.Url("/missing"), folder.Path(), 0);
    task.SetConfig(new CConfig);
    events.task = &task;
    events.restart = true;
    task.SetListener(&events);
    EXPECT_EQ(task.Start(), common::HttpStatusCode(404));
    // The second Start, made from the first end, ends on its own.
    ASSERT_TRUE(events.WaitForEnds(2, 10000));
    EXPECT_EQ(events.restartCode, common::HttpStatusCode(404));
    for (const TaskOutcome& outcome : events.ends()) {
        EXPECT_EQ(outcome.end, TaskEnd::Failed);
        EXPECT_EQ(outcome.code, common::HttpStatusCode(404));
    }
    // Read from the second end: the state its outcome names.
    EXPECT_EQ(events.state, DownloadState::Failed);
}

TEST(DownloadTaskCallbackTest, AListenerReadsTheCompletedTaskFromItsEnd) {
    testsupport::HttpPeer peer;
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(Bytes(30000)));
    testsupport::TempDir folder;
    CallingBack events;
    CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(3);
    task.SetConfig(config);
    events.task = &task;
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnd(DownloadState::Completed, 20000));
    EXPECT_EQ(events.state, DownloadState::Completed);
    EXPECT_EQ(events.downloaded, 30000);
    EXPECT_EQ(events.output, folder.File("f.bin"));
    // The three completions came before the end.
    EXPECT_EQ(events.segmentCompletes().size(), 3u);
}

// A slow answer shows as it arrives: a writer takes bytes in blocks, so the
// disk alone would stand still until a block fills.
TEST(DownloadTaskProgressTest, ReceivedBytesShowBeforeTheyAreWritten) {
    testsupport::HttpPeer peer;
    const int64_t size = 1024 * 1024;
    const std::string body = Bytes(static_cast<size_t>(size));
    testsupport::HttpPeer::Rule rule = testsupport::HttpPeer::Rule::File(body);
    peer.Add("/f.bin", testsupport::HttpPeer::Rule(rule).Times(1));  // the probe
    rule.gated = true;
    peer.Add("/f.bin", rule);
    testsupport::TempDir folder;
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    TaskEvents events;
    CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
    task.SetConfig(config);
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    const int64_t allowed = 20000;  // well below a writer's block
    peer.Allow(allowed);
    testsupport::Eventually([&] { return task.GetReceivedSize() >= allowed; }, 30000);
    EXPECT_EQ(task.GetReceivedSize(), allowed);
    EXPECT_EQ(task.GetDownloadedSize(), 0);
    peer.OpenGate();
    ASSERT_TRUE(events.WaitForEnds(1, 60000));
    ASSERT_EQ(events.ends().front().end, TaskEnd::Completed) << events.ends().front().code;
    EXPECT_EQ(task.GetReceivedSize(), size);
    EXPECT_EQ(task.GetDownloadedSize(), size);
}

// Runs a task to its end; the outcome is expected to be Completed.
void RunToCompletion(const std::string& url, const std::string& folder,
                     const Poco::SharedPtr<CConfig>& config) {
    TaskEvents events;
    CDownloadTask task(url, folder, 0);
    task.SetConfig(config);
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnds(1, 60000));
    ASSERT_EQ(events.ends().front().end, TaskEnd::Completed) << events.ends().front().code;
}

// The first byte a ranged request asked for, -1 without a Range.
int64_t RangeStart(const testsupport::HttpPeer::Request& request) {
    const std::string range = request.Header("Range");
    if (range.rfind("bytes=", 0) != 0) {
        return -1;
    }
    return std::stoll(range.substr(6));
}

// Downloads `body` with four connections from a peer whose answer from
// byte size/4 dribbles (`dripBytes` every 20 ms), splitting above
// `minSplit`; the file must come out whole.
void RunWithASlowQuarter(testsupport::HttpPeer& peer, const std::string& body, int dripBytes,
                         int64_t minSplit, bool serverCloses = false) {
    testsupport::HttpPeer::Rule slow = testsupport::HttpPeer::Rule::File(body);
    if (serverCloses) {
        slow.Header("Connection", "close");
    }
    slow.dripBytes = dripBytes;
    slow.dripPauseMs = 20;
    slow.dripAt = static_cast<int64_t>(body.size() / 4);
    peer.Set("/f.bin", slow);
    testsupport::TempDir folder;
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(4);
    config->SetMinSplitSize(minSplit);
    RunToCompletion(peer.Url("/f.bin"), folder.Path(), config);
    EXPECT_TRUE(testsupport::ReadFile(folder.File("f.bin")) == body);
}

// One range dribbles in; the connections that finish theirs take over the
// upper part of it, so requests start inside that range from other
// connections, and the file is whole. Each connection's first piece is its
// whole range, so the others may finish before the slow answer's first byte:
// a take-over then starts at the range's first byte (and dribbles too).
TEST(WorkStealingTest, ASlowRangeIsTakenOverByTheOthers) {
    testsupport::HttpPeer peer;
    const int64_t size = 1024 * 1024;
    const int64_t quarter = size / 4;
    RunWithASlowQuarter(peer, Bytes(static_cast<size_t>(size)), 1024, 16 * 1024);

    int slowConnection = 0;
    std::vector<int> takers;
    for (const auto& request : peer.Requests()) {
        if (RangeStart(request) == quarter && slowConnection == 0) {
            slowConnection = request.connection;
        }
    }
    for (const auto& request : peer.Requests()) {
        const int64_t first = RangeStart(request);
        if (first >= quarter && first < 2 * quarter && request.connection != slowConnection) {
            takers.push_back(request.connection);
        }
    }
    EXPECT_NE(slowConnection, 0);
    EXPECT_FALSE(takers.empty()) << "nobody took over the slow range";
}

// The ranges are asked in pieces: every request is bounded, one connection
// asks piece after piece on the same TCP connection, and a connection that
// takes over part of a slow range takes bytes nobody has asked for, so no
// byte is asked twice, except where, with nothing left to split, an answer
// still on its way was taken over (its connection is ended then, unless that
// answer came whole first). A server that closes every connection after its
// answer gets each piece on a new connection.
class RequestPiecesTest : public ::testing::TestWithParam<bool> {};

TEST_P(RequestPiecesTest, PiecesCoverTheFileAndOnlyATakenOverAnswerIsAskedAgain) {
    const bool serverCloses = GetParam();
    testsupport::HttpPeer peer;
    const int64_t size = 4 * 1024 * 1024;
    const int64_t quarter = size / 4;
    RunWithASlowQuarter(peer, Bytes(static_cast<size_t>(size)), 4096, 64 * 1024, serverCloses);

    struct Asked {
        int64_t first;
        int64_t last;
        int connection;
    };
    std::vector<Asked> asked;
    const auto requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    int slowConnection = 0;
    // The probe's request comes first, on a connection of its own.
    for (size_t i = 1; i < requests.size(); ++i) {
        const std::string range = requests[i].Header("Range");
        const size_t dash = range.find('-');
        ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
        ASSERT_NE(dash, std::string::npos) << range;
        ASSERT_LT(dash + 1, range.size()) << "an open range: " << range;
        asked.push_back(Asked{std::stoll(range.substr(6)), std::stoll(range.substr(dash + 1)),
                              requests[i].connection});
        EXPECT_LE(asked.back().last - asked.back().first + 1, CGeneralDownloader::kMaxPiece);
        if (asked.back().first == quarter && slowConnection == 0) {
            slowConnection = requests[i].connection;
        }
    }
    std::sort(asked.begin(), asked.end(),
              [](const Asked& a, const Asked& b) { return a.first < b.first; });
    int64_t next = 0;
    int askedAgain = 0;
    std::vector<int> connections;
    bool takenOver = false;
    for (const Asked& piece : asked) {
        EXPECT_LE(piece.first, next) << "bytes never asked";
        askedAgain += piece.first < next ? 1 : 0;
        next = std::max(next, piece.last + 1);
        connections.push_back(piece.connection);
        takenOver = takenOver || (piece.first >= quarter && piece.first < 2 * quarter &&
                                  piece.connection != slowConnection);
    }
    EXPECT_EQ(next, size);
    EXPECT_GT(asked.size(), 4u) << "the ranges were not asked in pieces";
    EXPECT_TRUE(takenOver) << "nobody took over the slow range";
    // A connection closes only for a cut answer: one per worker, plus one
    // for each answer taken over; or one per piece when the server closes them.
    std::sort(connections.begin(), connections.end());
    connections.erase(std::unique(connections.begin(), connections.end()), connections.end());
    if (serverCloses) {
        EXPECT_EQ(connections.size(), asked.size());
    } else {
        EXPECT_GE(connections.size(), 4u);
        EXPECT_LE(connections.size(), 4u + static_cast<size_t>(askedAgain));
    }
}

INSTANTIATE_TEST_SUITE_P(Server, RequestPiecesTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ClosesConnections" : "KeepsConnections");
});

// An answer that stalls after its first bytes (the server holds the rest
// for a minute): once the other connection has run out of work, it asks
// for the rest of that answer itself and the stalled connection is ended,
// so the run ends long before the server would have sent it.
TEST(WorkStealingTest, AStalledAnswerIsTakenOverWhenNothingElseIsLeft) {
    testsupport::HttpPeer peer;
    const int64_t size = 1024 * 1024;
    const int64_t half = size / 2;
    const std::string body = Bytes(static_cast<size_t>(size));
    testsupport::HttpPeer::Rule stalling = testsupport::HttpPeer::Rule::File(body);
    stalling.dripBytes = 8192;
    stalling.dripPauseMs = 60000;
    stalling.dripAt = half;  // the second range's first answer
    peer.Set("/f.bin", stalling);
    testsupport::TempDir folder;
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    config->SetMinSplitSize(16 * 1024);
    config->SetTimeout(120000);
    TaskEvents events;
    CDownloadTask task(peer.Url("/f.bin"), folder.Path(), 0);
    task.SetConfig(config);
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnds(1, 20000)) << "the stalled answer was waited for";
    ASSERT_EQ(events.ends().front().end, TaskEnd::Completed) << events.ends().front().code;
    EXPECT_TRUE(testsupport::ReadFile(folder.File("f.bin")) == body);

    int stalledConnection = 0;
    bool askedAgain = false;
    for (const auto& request : peer.Requests()) {
        if (RangeStart(request) == half) {
            stalledConnection = request.connection;
        }
    }
    for (const auto& request : peer.Requests()) {
        askedAgain = askedAgain || (RangeStart(request) == half + 8192 &&
                                    request.connection != stalledConnection);
    }
    EXPECT_NE(stalledConnection, 0);
    EXPECT_TRUE(askedAgain) << "the rest of the stalled answer was not asked from its first "
                               "missing byte on another connection";
}

// A server that refuses connections beyond two: the refused workers' ranges
// go to the live connections at once. With a retry wait of a minute, waiting
// for retry rounds would not end before the test's bound.
TEST(WorkStealingTest, ARefusedRangeGoesToALiveConnection) {
    testsupport::HttpPeer peer;
    const int64_t size = 256 * 1024;
    const std::string body = Bytes(static_cast<size_t>(size));
    peer.Add("/f.bin", testsupport::HttpPeer::Rule::File(body).Times(1));  // the probe
    testsupport::HttpPeer::Rule limited = testsupport::HttpPeer::Rule::File(body);
    limited.maxConcurrent = 2;
    limited.dripBytes = 8192;
    limited.dripPauseMs = 20;
    peer.Add("/f.bin", limited);
    testsupport::TempDir folder;
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(4);
    config->SetRetryCount(3);
    config->SetRetryInterval(60000);
    config->SetMinSplitSize(0);
    RunToCompletion(peer.Url("/f.bin"), folder.Path(), config);
    EXPECT_TRUE(testsupport::ReadFile(folder.File("f.bin")) == body);
    // Each range start was asked for once by its own worker; the refused
    // ones a second time on a connection that already carried a range.
    std::map<int64_t, std::vector<int>> asked;
    for (const auto& request : peer.Requests()) {
        if (RangeStart(request) >= 0 && request.Header("Range") != "bytes=0-1") {
            asked[RangeStart(request)].push_back(request.connection);
        }
    }
    ASSERT_EQ(asked.size(), 4u);
    for (const auto& [first, connections] : asked) {
        EXPECT_LE(connections.size(), 2u) << "range from " << first << " was retried";
    }
}

// A run of `url` into `folder` that resumes a ledger of eight empty ranges
// of a `size`-byte f.bin with two connections, splitting off.
void ResumeEightRangesWithTwoConnections(const std::string& url, const testsupport::TempDir& folder,
                                         int64_t size) {
    {
        const std::string segmentFile = folder.File("f.bin.qvsegment_0");
        testsupport::WriteFile(segmentFile, std::string(static_cast<size_t>(size), '\0'));
        auto header = CFileSegmentHeader::New(segmentFile, 0);
        ASSERT_EQ(header->Create(true, 0, 8, size), 0);
    }
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    config->SetMinSplitSize(0);
    RunToCompletion(url, folder.Path(), config);
}

// A run that resumes a ledger of eight ranges with two connections: each
// connection asks for its next range on the same TCP connection when the
// server keeps it open, and connects again when the server closes it.
struct KeepAliveCase {
    const char* name;
    bool serverCloses;
    size_t connections;
};

class KeepAliveTest : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(KeepAliveTest, NextRangeOnTheSameConnection) {
    testsupport::HttpPeer peer;
    const int64_t size = 8 * 4096;
    const std::string body = Bytes(static_cast<size_t>(size));
    testsupport::HttpPeer::Rule rule = testsupport::HttpPeer::Rule::File(body);
    if (GetParam().serverCloses) {
        rule.Header("Connection", "close");
    }
    peer.Set("/f.bin", rule);
    testsupport::TempDir folder;
    ResumeEightRangesWithTwoConnections(peer.Url("/f.bin"), folder, size);
    EXPECT_TRUE(testsupport::ReadFile(folder.File("f.bin")) == body);

    const auto requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    std::vector<int> used;
    size_t ranges = 0;
    // The probe's request comes first, on a connection of its own.
    for (size_t i = 1; i < requests.size(); ++i) {
        ++ranges;
        used.push_back(requests[i].connection);
        EXPECT_NE(requests[i].connection, requests[0].connection);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_EQ(ranges, 8u);
    EXPECT_EQ(used.size(), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(Server, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{"KeepsConnections", false, 2},
                                           KeepAliveCase{"ClosesConnections", true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Over FTP a connection keeps its login between its ranges: a ledger of
// eight ranges fetched by two connections costs one login for the probe and
// one per connection, not one per range.
TEST(FtpLoginReuseTest, AConnectionKeepsItsLoginBetweenRanges) {
    testsupport::TempDir served;
    const int64_t size = 8 * 256 * 1024;
    const std::string body = Bytes(static_cast<size_t>(size));
    testsupport::WriteFile(served.File("f.bin"), body);
    testsupport::FtpServer::Options options;
    options.eventLog = served.File("events.log");
    testsupport::FtpServer server(served.Path(), options);
    testsupport::TempDir folder;
    ResumeEightRangesWithTwoConnections(
        server.Url("/f.bin", server.User() + ":" + server.Password() + "@"), folder, size);
    EXPECT_TRUE(testsupport::ReadFile(folder.File("f.bin")) == body);
    std::map<std::string, int> events;
    std::istringstream log(testsupport::ReadFile(served.File("events.log")));
    for (std::string line; std::getline(log, line);) {
        ++events[line];
    }
    EXPECT_EQ(events["connect"], 3);
    EXPECT_EQ(events["login tester"], 3);
}

}  // namespace
}  // namespace downloader

namespace downloader {
namespace {

using testsupport::HttpPeer;

// Two sources of one file; after a good probe every request to the failing
// one fails this way.
struct SourceFailureCase {
    const char* name;
    std::function<void(HttpPeer::Rule&)> fault;
    // The failing source is the task's own URL (else the mirror).
    bool failingIsFirst;
};

class SourceHandOverTest : public ::testing::TestWithParam<SourceFailureCase> {};

TEST_P(SourceHandOverTest, TheLiveSourceCarriesTheFailedSourcesRanges) {
    const std::string body = Bytes(60000);
    HttpPeer live;
    live.Set("/f.bin", HttpPeer::Rule::File(body));
    HttpPeer failing;
    failing.Add("/f.bin", HttpPeer::Rule::File(body).Times(1));  // the probe
    HttpPeer::Rule broken = HttpPeer::Rule::File(body);
    GetParam().fault(broken);
    failing.Add("/f.bin", broken);
    const std::string first =
        GetParam().failingIsFirst ? failing.Url("/f.bin") : live.Url("/f.bin");
    const std::string mirror =
        GetParam().failingIsFirst ? live.Url("/f.bin") : failing.Url("/f.bin");

    testsupport::TempDir folder;
    TaskEvents events;
    std::vector<std::string> warnings;
    {
        CDownloadTask task(first, folder.Path(), 0);
        Poco::SharedPtr<CConfig> config(new CConfig);
        config->SetConnectionCount(4);
        config->SetRetryCount(2);
        config->SetRetryInterval(10);
        config->SetMirrors({mirror});
        task.SetConfig(config);
        task.SetListener(&events);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(events.WaitForEnds(1, 20000));
        ASSERT_EQ(events.ends().front().end, TaskEnd::Completed) << events.ends().front().message;
        warnings = task.GetSourceWarnings();
    }
    EXPECT_EQ(testsupport::ReadFile(folder.File("f.bin")), body);
    // The failing source had connections of its own before it failed.
    EXPECT_GE(failing.Requests().size(), 2u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(failing.Url("/f.bin")), std::string::npos) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SourceHandOverTest,
    ::testing::Values(
        SourceFailureCase{"ServerErrorAfterItsRetries",
                          [](HttpPeer::Rule& rule) { rule.status = 503; }, false},
        SourceFailureCase{"Refused", [](HttpPeer::Rule& rule) { rule.status = 403; }, false},
        SourceFailureCase{"FileGone", [](HttpPeer::Rule& rule) { rule.status = 404; }, false},
        SourceFailureCase{"CutMidBody", [](HttpPeer::Rule& rule) { rule.dropAfter = 1000; }, false},
        SourceFailureCase{"TheTasksOwnUrlFails",
                          [](HttpPeer::Rule& rule) { rule.dropAfter = 1000; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With one source left nothing is handed over: its failure ends the run as
// on a single server, with the worker's own code.
TEST(SourceHandOverTest, WithEverySourceFailingTheRunFails) {
    const std::string body = Bytes(30000);
    std::vector<std::unique_ptr<HttpPeer>> peers;
    for (int i = 0; i < 2; ++i) {
        peers.emplace_back(new HttpPeer);
        peers.back()->Add("/f.bin", HttpPeer::Rule::File(body).Times(1));
        peers.back()->Add("/f.bin", HttpPeer::Rule::Status(404));
    }
    testsupport::TempDir folder;
    TaskEvents events;
    CDownloadTask task(peers[0]->Url("/f.bin"), folder.Path(), 0);
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    config->SetMirrors({peers[1]->Url("/f.bin")});
    task.SetConfig(config);
    task.SetListener(&events);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(events.WaitForEnds(1, 20000));
    EXPECT_EQ(events.ends().front().end, TaskEnd::Failed);
    EXPECT_EQ(events.ends().front().code, common::HttpStatusCode(404));
    EXPECT_FALSE(Poco::File(folder.File("f.bin")).exists());
}

}  // namespace
}  // namespace downloader
