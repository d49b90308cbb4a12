/*
 * Tests CProgress, which forwards a worker's state changes, failed attempts and ends to the
 * listener set on the job it was built from. RecordingListener keeps every call and the worker
 * pointer it came with, and it can throw on demand. CapturedLog collects the lines the dispatcher
 * logs. The tests check what is forwarded, which events are logged and in what form, that a
 * listener's exception is logged and kept from the caller, and that a job with no listener is
 * tolerated. They also check that the 64-bit received counter is read whole across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../workers/CapturedLog.h"
#include "common/ResultCodes.h"
#include "downloader/types/CProgress.h"
#include "downloader/types/DownloadState.h"

namespace downloader {
namespace {

// Records the events; throws from every call when told to.
class RecordingListener : public IDownloadListener {
  public:
    // The state is recorded as its integer value, so Downloading shows up as "state 1" in the
    // expected events.
    void OnStateChange(CDownloader* worker, DownloadState state) override {
        Record("state " + std::to_string(static_cast<int32_t>(state)), worker);
    }
    void OnAttemptFailed(CDownloader* worker, int32_t code) override {
        Record("attempt " + std::to_string(code), worker);
    }
    // Keeps the whole end record so the test can compare its state, code and message as sent.
    void OnEnded(CDownloader* worker, const WorkerEnd& end) override {
        ends.push_back(end);
        Record("ended", worker);
    }

    // Set by the throwing tests; every callback then throws.
    bool throwing = false;
    std::vector<std::string> events;
    std::vector<CDownloader*> workers;
    std::vector<WorkerEnd> ends;

  private:
    // Stores the event before it throws, so a throwing call still leaves exactly one event behind.
    void Record(const std::string& event, CDownloader* worker) {
        events.push_back(event);
        workers.push_back(worker);
        if (throwing) {
            throw std::runtime_error("listener failed");
        }
    }
};

class CProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        job_.SetListener(&listener_);
        job_.SetUrl("http://h/f");
    }

    // An address for the worker argument; never dereferenced.
    CDownloader* Worker() { return reinterpret_cast<CDownloader*>(0x1234abcd); }

    // Collects the lines the dispatcher logs during each test.
    workertest::CapturedLog log_;
    RecordingListener listener_;
    // Each test builds its CProgress from this job, so the listener and URL set in SetUp reach the
    // dispatcher.
    CInfo job_;
};

TEST_F(CProgressTest, EventsReachTheJobsListenerWithTheWorker) {
    CProgress progress(job_);
    progress.FireStateChangeEvent(Worker(), DownloadState::Downloading);
    progress.FireAttemptFailedEvent(Worker(), -10606);
    progress.FireEndedEvent(Worker(), WorkerEnd{DownloadState::Failed, -12404, "HTTP 404"});
    // The listener sees the events in the order they were fired.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"state 1", "attempt -10606", "ended"}));
    for (CDownloader* worker : listener_.workers) {
        EXPECT_EQ(worker, Worker());
    }
    // The end arrives as it was made.
    ASSERT_EQ(listener_.ends.size(), 1u);
    EXPECT_EQ(listener_.ends[0].state, DownloadState::Failed);
    EXPECT_EQ(listener_.ends[0].code, -12404);
    EXPECT_EQ(listener_.ends[0].message, "HTTP 404");
    // The dispatcher exposes the job it was made with.
    EXPECT_EQ(progress.GetInfo().GetUrl(), "http://h/f");
}

TEST_F(CProgressTest, AttemptFailureLogsOneLineWithTheWorkerAndTheCode) {
    CProgress progress(job_);
    progress.FireAttemptFailedEvent(Worker(), -10606);
    ASSERT_EQ(log_.Lines().size(), 1u);
    // The worker pointer appears in hex, followed by the code and a CRLF.
    EXPECT_EQ(log_.Lines()[0], "FireAttemptFailedEvent: 0x1234abcd Error: -10606\r\n");
}

struct EndLogCase {
    const char* name;
    // The end that is fired at the dispatcher.
    WorkerEnd end;
    // Empty: nothing is logged.
    const char* line;
};

class CProgressEndLogTest : public CProgressTest,
                            public ::testing::WithParamInterface<EndLogCase> {};

// A failure's end is logged with its code; a completion or a stop is not.
TEST_P(CProgressEndLogTest, OnlyAFailedEndIsLogged) {
    CProgress progress(job_);
    progress.FireEndedEvent(Worker(), GetParam().end);
    const std::string line = GetParam().line;
    EXPECT_EQ(log_.Lines(),
              line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line});
    // Whether logged or not, the end reaches the listener exactly once.
    EXPECT_EQ(listener_.events, std::vector<std::string>{"ended"});
}

// Only the Failed and Forbidden ends produce a line, each carrying its code; Completed and Stopped
// log nothing.
INSTANTIATE_TEST_SUITE_P(
    Ends, CProgressEndLogTest,
    ::testing::ValuesIn(std::vector<EndLogCase>{
        {"Completed", {DownloadState::Completed, 0, ""}, ""},
        {"Stopped", {DownloadState::Stopped, common::kFileStop, "File Stop"}, ""},
        {"Failed",
         {DownloadState::Failed, -12404, "HTTP 404"},
         "FireEndedEvent: 0x1234abcd Error: -12404\r\n"},
        {"Forbidden",
         {DownloadState::Forbidden, common::kTooManyRetries, "gave up"},
         "FireEndedEvent: 0x1234abcd Error: -10609\r\n"},
    }),
    [](const ::testing::TestParamInfo<EndLogCase>& info) { return info.param.name; });

struct ThrowingCase {
    const char* name;
    // Fires one kind of event at the dispatcher; a lambda that captures nothing converts to this
    // function pointer.
    void (*fire)(CProgress&, CDownloader*);
    // The last line expected in the log once the listener has thrown.
    const char* logLine;
};

class CProgressThrowingTest : public CProgressTest,
                              public ::testing::WithParamInterface<ThrowingCase> {};

TEST_P(CProgressThrowingTest, ListenerExceptionIsLoggedAndSwallowed) {
    listener_.throwing = true;
    CProgress progress(job_);
    // The listener's exception must stop inside the dispatcher.
    EXPECT_NO_THROW(GetParam().fire(progress, Worker()));
    // Exactly one call reached the listener, so the dispatcher does not call it again after a
    // throw.
    EXPECT_EQ(listener_.events.size(), 1u);
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is checked, because an attempt failure also writes its own line, and that
    // line comes before this one.
    EXPECT_EQ(lines.back(), GetParam().logLine);
}

INSTANTIATE_TEST_SUITE_P(
    Events, CProgressThrowingTest,
    ::testing::ValuesIn(std::vector<ThrowingCase>{
        {"AttemptFailed", [](CProgress& p, CDownloader* w) { p.FireAttemptFailedEvent(w, -7); },
         "Failed to FireAttemptFailedEvent"},
        {"Ended",
         [](CProgress& p, CDownloader* w) {
             p.FireEndedEvent(w, WorkerEnd{DownloadState::Completed, 0, ""});
         },
         "Failed to FireEndedEvent"},
        {"StateChange",
         [](CProgress& p, CDownloader* w) { p.FireStateChangeEvent(w, DownloadState::Connecting); },
         "Failed to FireStateChangeEvent"},
    }),
    [](const ::testing::TestParamInfo<ThrowingCase>& info) { return info.param.name; });

TEST_F(CProgressTest, WithoutListenerEventsDoNothing) {
    // With a null listener the events are dropped and nothing throws.
    job_.SetListener(nullptr);
    CProgress progress(job_);
    // A default WorkerEnd is enough here, since nothing is delivered.
    EXPECT_NO_THROW(progress.FireEndedEvent(Worker(), WorkerEnd{}));
    EXPECT_NO_THROW(progress.FireStateChangeEvent(Worker(), DownloadState::Completed));
    EXPECT_TRUE(listener_.events.empty());
}

TEST_F(CProgressTest, ReceivedCounterKeepsSixtyFourBitValues) {
    CProgress progress(job_);
    EXPECT_EQ(progress.GetReceived(), 0);
    // 5 * 2^32 + 7 needs the upper 32 bits, so a store that kept only 32 bits would lose the 5.
    const int64_t big = (int64_t{5} << 32) + 7;
    progress.SetReceived(big);
    EXPECT_EQ(progress.GetReceived(), big);
    // The dispatcher keeps its own copy of the job.
    job_.SetUrl("http://h/other");
    // The dispatcher was built from job_ earlier, so it still reports the old URL after job_
    // changes.
    EXPECT_EQ(progress.GetInfo().GetUrl(), "http://h/f");
}

// The worker's thread writes the counter while the task's thread reads it: a
// reader never sees half of an update. Every value written has equal halves.
TEST_F(CProgressTest, AReaderNeverSeesHalfAnUpdate) {
    CProgress progress(job_);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int64_t k = 1; k <= 200000; ++k) {
            // Both halves hold k; for example, k = 3 writes 0x0000000300000003, so a torn read
            // shows unequal halves.
            progress.SetReceived((k << 32) | k);
        }
        done = true;
    });
    int64_t torn = 0;
    int64_t last = 0;
    // Reads as fast as it can until the writer ends, counting any torn value or any value that
    // went backwards.
    while (!done) {
        const int64_t value = progress.GetReceived();
        torn += (value >> 32) != (value & 0xffffffff) ? 1 : 0;
        // Never backwards either: the writer only counts up.
        torn += value < last ? 1 : 0;
        last = value;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    // After the join, the last write (200000 in both halves) must be the value read.
    EXPECT_EQ(progress.GetReceived(), (int64_t{200000} << 32) | 200000);
}

}  // namespace
}  // namespace downloader
