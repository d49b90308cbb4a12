// What a waiting command, or the deadline, does to a worker's download:
// between attempts a Stop or a Quit stops it and an Abort fails it; during a
// receive all three stop it; a Start is dropped. After a failed attempt a
// command is taken only after a wake-up, and it wins over a passed deadline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/workers/CCommandTaker.h"

namespace downloader {
namespace {

enum class Look { Peep, AfterWake, BetweenReads };
enum class Post { None, Start, Stop, Quit, Abort };

struct TakeCase {
    const char* name;
    Post post;
    bool woken;
    bool pastDeadline;
    Look look;
    bool ends;
    int32_t code;
    std::string message;  // "-": none (the code's own)
    DownloadState state;
    bool fault;
    bool stillWaiting;  // the command is left in the queue
};

class CommandTakerTest : public ::testing::TestWithParam<TakeCase> {};

TEST_P(CommandTakerTest, EndsTheDownloadAsTheCommandAndTheDeadlineSay) {
    const TakeCase& c = GetParam();
    CState queue;
    CConnectionWaker waker;
    switch (c.post) {
        case Post::Start:
            queue.PostStart(CInfo());
            break;
        case Post::Stop:
            queue.PostStop();
            break;
        case Post::Quit:
            queue.QueueQuit();
            break;
        case Post::Abort:
            queue.PostAbort();
            break;
        case Post::None:
            break;
    }
    if (c.woken) {
        waker.Wake();
    }
    if (c.pastDeadline) {
        waker.SetDeadline(1);  // a microsecond after 1970
    }
    CCommandTaker taker(queue, waker);
    CCommandTaker::Ending ending;
    switch (c.look) {
        case Look::Peep:
            ending = taker.Peep(0);
            break;
        case Look::AfterWake:
            ending = taker.AfterWake();
            break;
        case Look::BetweenReads:
            ending = taker.BetweenReads();
            break;
    }
    EXPECT_EQ(c.ends, ending.ends);
    EXPECT_EQ(c.stillWaiting, queue.HasPending());
    if (!c.ends) {
        return;
    }
    EXPECT_EQ(c.code, ending.code);
    EXPECT_EQ(c.message, ending.message == nullptr ? "-" : std::string(ending.message));
    EXPECT_EQ(c.state, ending.state);
    EXPECT_EQ(c.fault, ending.fault);
}

constexpr auto kStopped = DownloadState::Stopped;
constexpr auto kFailed = DownloadState::Failed;

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTakerTest,
    ::testing::ValuesIn(std::vector<TakeCase>{
        {"PeepNothing", Post::None, false, false, Look::Peep, false, 0, "", kStopped, false, false},
        {"PeepStartIsDropped", Post::Start, false, false, Look::Peep, false, 0, "", kStopped, false,
         false},
        {"PeepStop", Post::Stop, false, false, Look::Peep, true, common::kFileStop, "File Stop",
         kStopped, false, false},
        {"PeepQuit", Post::Quit, false, false, Look::Peep, true, common::kQuit, "-", kStopped,
         false, false},
        {"PeepAbortFails", Post::Abort, false, false, Look::Peep, true, common::kFileStop,
         "File Abort", kFailed, false, false},
        // Without a wake-up the command waits for the next pause.
        {"AfterWakeNotWokenLeavesTheStop", Post::Stop, false, false, Look::AfterWake, false, 0, "",
         kStopped, false, true},
        {"AfterWakeStop", Post::Stop, true, false, Look::AfterWake, true, common::kFileStop,
         "File Stop", kStopped, false, false},
        {"AfterWakeStopBeforeTheDeadline", Post::Stop, true, true, Look::AfterWake, true,
         common::kFileStop, "File Stop", kStopped, false, false},
        {"AfterWakeStartThenTheDeadline", Post::Start, true, true, Look::AfterWake, true,
         common::kTimeLimitReached, "The download's time limit has passed", kFailed, true, false},
        {"DeadlineWithoutAWakeUp", Post::None, false, true, Look::AfterWake, true,
         common::kTimeLimitReached, "The download's time limit has passed", kFailed, true, false},
        {"AfterWakeNothing", Post::None, true, false, Look::AfterWake, false, 0, "", kStopped,
         false, false},
        {"ReadsStop", Post::Stop, false, false, Look::BetweenReads, true, common::kFileStop,
         "File Stop", kStopped, false, false},
        // During a receive an Abort stops like a Stop.
        {"ReadsAbortStops", Post::Abort, false, false, Look::BetweenReads, true, common::kFileStop,
         "File Stop", kStopped, false, false},
        {"ReadsQuit", Post::Quit, false, false, Look::BetweenReads, true, common::kQuit, "-",
         kStopped, false, false},
        {"ReadsStartIsDropped", Post::Start, false, false, Look::BetweenReads, false, 0, "",
         kStopped, false, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader
