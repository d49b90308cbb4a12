/*
 * Tests two functions that sum up a download run: OverallState folds the workers' states into one,
 * and DecideRun turns a RunFacts snapshot into the next step and, at the end, the outcome. Both
 * are driven by tables of plain values. Each VerdictCase row is copied into RunFacts, and the
 * returned verdict is compared; the outcome is compared only when the step is End.
 */
#include "downloader/task/RunVerdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"

namespace downloader {
namespace {

constexpr DownloadState kDone = DownloadState::Completed;
constexpr DownloadState kFailed = DownloadState::Failed;
constexpr DownloadState kStopped = DownloadState::Stopped;
// The tables call the Forbidden state refused.
constexpr DownloadState kRefused = DownloadState::Forbidden;
constexpr DownloadState kLoading = DownloadState::Downloading;
constexpr DownloadState kConnecting = DownloadState::Connecting;

struct StateCase {
    std::vector<DownloadState> states;
    DownloadState overall;
};

class OverallStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(OverallStateTest, SummarisesTheWorkers) {
    EXPECT_EQ(OverallState(GetParam().states), GetParam().overall);
}

// Read off the rows, the summary ranks Downloading over Connecting over Failed over Stopped over
// Refused over Completed, and an empty list is Stopped; for example {Stopped, Refused, Failed}
// gives Failed and {Refused, Stopped} gives Stopped.
INSTANTIATE_TEST_SUITE_P(Table, OverallStateTest,
                         ::testing::ValuesIn(std::vector<StateCase>{
                             {{}, kStopped},
                             {{kDone, kRefused, kFailed}, kFailed},
                             {{kDone, kRefused}, kRefused},
                             {{kDone, kStopped}, kStopped},
                             {{kDone, kDone}, kDone},
                             {{kFailed, kLoading, kConnecting}, kLoading},
                             {{kDone, kConnecting, kFailed}, kConnecting},
                             {{kStopped, kRefused, kFailed}, kFailed},
                             {{kRefused, kStopped}, kStopped},
                         }));

// The run's end from how its workers ended, a writer's failure, a stop and a
// failure found at the end: every combination that matters, no socket, no
// thread.
struct VerdictCase {
    const char* name;
    std::vector<DownloadState> states;
    // Set when workers were handed over; with no worker left to move, it makes the verdict give
    // them up before any end is decided.
    bool handedOver;
    int32_t failedCode;  // the run cannot complete
    bool stop;
    int32_t workerFailure;
    int32_t writerError;
    RunVerdict::Step step;
    TaskEnd end;   // with Step::End
    int32_t code;  // with Step::End
    const char* message;
};

constexpr int32_t kWorker = common::kConnectionBroken;
constexpr int32_t kDisk = common::kWriteFailed;
// kHole is used as the failedCode of a run that cannot complete, and the rows expect it back as
// the end's code.
constexpr int32_t kHole = common::kWriterFailed;
using Step = RunVerdict::Step;

class RunVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RunVerdictTest, DecidesTheRunsEnd) {
    const VerdictCase& c = GetParam();
    RunFacts facts;
    facts.states = c.states;
    facts.handedOver = c.handedOver;
    facts.failedCode = c.failedCode;
    facts.stopRequested = c.stop;
    facts.firstFailure = c.workerFailure;
    facts.firstFailureMessage = "worker said why";
    facts.writerError = c.writerError;
    // A writer message is set only with a writer error, while the worker message is always there,
    // so each row shows which account the chosen end carries.
    facts.writerFailure = c.writerError != 0 ? "disk said why" : "";
    const RunVerdict verdict = DecideRun(facts);
    // Compared as int so that a mismatch prints a number rather than the raw bytes of the enum.
    ASSERT_EQ(static_cast<int>(verdict.step), static_cast<int>(c.step));
    if (c.step == Step::End) {
        EXPECT_EQ(verdict.outcome.end, c.end);
        EXPECT_EQ(verdict.outcome.code, c.code);
        EXPECT_EQ(verdict.outcome.message, c.message);
    }
}

// Taken together, the rows give this order. Wait comes first, while any worker downloads, connects
// or is refused, or when there are no workers and none were handed over. A set failedCode ends the
// run Failed even when all completed, but handed-over workers are given up before that end.
// Otherwise all completed means Produce. The remaining ends rank stop, then worker failure, then
// writer failure, then a quiet stop.
const VerdictCase kVerdicts[] = {
    // While any worker can still move, nothing is decided, whatever failed.
    {"OneStillDownloading",
     {kDone, kLoading},
     false,
     0,
     true,
     kWorker,
     kDisk,
     Step::Wait,
     TaskEnd::Stopped,
     0,
     ""},
    {"OneStillConnecting",
     {kFailed, kConnecting},
     false,
     0,
     false,
     kWorker,
     0,
     Step::Wait,
     TaskEnd::Stopped,
     0,
     ""},
    {"OneWaitsRefused",
     {kStopped, kRefused},
     false,
     kHole,
     false,
     0,
     0,
     Step::Wait,
     TaskEnd::Stopped,
     0,
     ""},
    {"NoWorkers", {}, false, 0, false, 0, 0, Step::Wait, TaskEnd::Stopped, 0, ""},
    // Every worker completed: the output is produced (its own checks may
    // still fail it), even when stop came late or a writer failed meanwhile.
    {"AllCompleted", {kDone, kDone}, false, 0, false, 0, 0, Step::Produce, TaskEnd::Stopped, 0, ""},
    {"AllCompletedStopLate", {kDone}, false, 0, true, 0, 0, Step::Produce, TaskEnd::Stopped, 0, ""},
    {"AllCompletedWriterFailed",
     {kDone},
     false,
     0,
     false,
     0,
     kDisk,
     Step::Produce,
     TaskEnd::Stopped,
     0,
     ""},
    // A run that cannot complete gives its handed-over workers up first.
    {"HandedOverWait",
     {kDone, kStopped},
     true,
     0,
     false,
     0,
     0,
     Step::GiveUpHandedOver,
     TaskEnd::Stopped,
     0,
     ""},
    {"HandedOverAlone",
     {},
     true,
     kHole,
     false,
     0,
     0,
     Step::GiveUpHandedOver,
     TaskEnd::Stopped,
     0,
     ""},
    // Then the end, by precedence: unable to complete, stop, worker, writer.
    {"CannotComplete",
     {kDone, kDone},
     false,
     kHole,
     true,
     kWorker,
     kDisk,
     Step::End,
     TaskEnd::Failed,
     kHole,
     "Download not complete"},
    {"StopBeatsFailures",
     {kStopped, kFailed},
     false,
     0,
     true,
     kWorker,
     kDisk,
     Step::End,
     TaskEnd::Stopped,
     common::kFileStop,
     "stopped"},
    {"WorkerBeatsWriter",
     {kFailed, kDone},
     false,
     0,
     false,
     kWorker,
     kDisk,
     Step::End,
     TaskEnd::Failed,
     kWorker,
     "worker said why"},
    {"WriterFailure",
     {kStopped, kDone},
     false,
     0,
     false,
     0,
     kDisk,
     Step::End,
     TaskEnd::Failed,
     kDisk,
     "disk said why"},
    {"StoppedQuietly",
     {kStopped, kDone},
     false,
     0,
     false,
     0,
     0,
     Step::End,
     TaskEnd::Stopped,
     common::kFileStop,
     "stopped"},
    {"RefusedGaveUp",
     {kFailed},
     false,
     0,
     false,
     common::kTooManyRetries,
     0,
     Step::End,
     TaskEnd::Failed,
     common::kTooManyRetries,
     "worker said why"},
};

INSTANTIATE_TEST_SUITE_P(Table, RunVerdictTest, ::testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a writerFailure text the end falls back to a fixed message; the lone Stopped worker
// leaves nothing waiting and no failure ahead of the writer's.
TEST(RunVerdictMessageTest, AWriterFailureWithoutAnAccountSaysWriteFailed) {
    RunFacts facts;
    facts.states = {kStopped};
    facts.writerError = kDisk;
    const RunVerdict verdict = DecideRun(facts);
    ASSERT_EQ(verdict.step, Step::End);
    EXPECT_EQ(verdict.outcome.message, "Write failed");
}

}  // namespace
}  // namespace downloader
