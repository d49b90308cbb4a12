/*
 * Tests CState, the command queue between a download task and its worker thread. Posting threads
 * queue Stop, Start (with a copy of the job), Abort and Quit requests. The worker takes them in
 * order with Take, which blocks, or with TryTake, which waits at most a given number of
 * milliseconds. PostQuit waits until its command is taken, and Finish ends the queue: it releases
 * a waiting PostQuit, and any later post is dropped. The stored state value and the done event,
 * which fires when a request's last holder lets it go, are checked too.
 */
#include <gtest/gtest.h>

#include <Poco/Event.h>
#include <Poco/Stopwatch.h>

#include <string>
#include <thread>
#include <vector>

#include "downloader/types/CChangeStateRequest.h"
#include "downloader/types/CState.h"
#include "downloader/types/DownloadState.h"

namespace downloader {
namespace {

TEST(CStateTest, FreshStateIsStoppedWithAnEmptyQueue) {
    CState state;
    EXPECT_EQ(state.GetState(), DownloadState::Stopped);
    // Stopped is the starting value, yet the state is not finished.
    EXPECT_FALSE(state.IsFinished());
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, TryTakeOnAnEmptyQueueWaitsItsTimeThenGivesNothing) {
    CState state;
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(state.TryTake(60).isNull());
    // elapsed() counts microseconds, so 50 * 1000 is 50 ms, a little below the 60 asked for.
    EXPECT_GE(watch.elapsed(), 50 * 1000);
}

TEST(CStateTest, CommandsComeOutInOrderWithoutWaitingAndAreNeverMerged) {
    CState state;
    CInfo job;
    job.SetUrl("http://h/f");
    // Two Stops in a row both stay queued, since nothing is merged.
    state.PostStop();
    state.PostStop();
    state.PostStart(job);
    state.PostAbort();

    Poco::Stopwatch watch;
    watch.start();
    const int expected[] = {CChangeStateRequest::Stop, CChangeStateRequest::Stop,
                            CChangeStateRequest::Start, CChangeStateRequest::Abort};
    for (int type : expected) {
        ChangeStateRequestPtr request = state.TryTake(5000);
        ASSERT_FALSE(request.isNull());
        EXPECT_EQ(request->GetType(), type);
        if (type == CChangeStateRequest::Start) {
            ASSERT_FALSE(request->GetJob().isNull());
            EXPECT_EQ(request->GetJob()->GetUrl(), "http://h/f");
        } else {
            // Only a Start carries a job.
            EXPECT_TRUE(request->GetJob().isNull());
        }
    }
    // Four commands with a 5 s limit each came at once.
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, StartCommandCarriesACopyOfTheJob) {
    CState state;
    CInfo job;
    job.SetUrl("http://h/a");
    state.PostStart(job);
    // Changing the job after posting must not reach the queued request.
    job.SetUrl("http://h/b");
    ChangeStateRequestPtr request = state.TryTake(-1);
    ASSERT_FALSE(request.isNull());
    EXPECT_EQ(request->GetJob()->GetUrl(), "http://h/a");
}

TEST(CStateTest, TakeSignalsReadinessAndBlocksUntilACommandArrives) {
    CState state;
    ChangeStateRequestPtr taken;
    // Take blocks, so it runs on its own thread while this one posts.
    std::thread worker([&] { taken = state.Take(); });
    state.WaitReady();  // returns only once the worker is in Take
    // Posted after WaitReady, so the command arrives while Take is already waiting.
    state.PostAbort();
    worker.join();
    ASSERT_FALSE(taken.isNull());
    EXPECT_EQ(taken->GetType(), CChangeStateRequest::Abort);
}

TEST(CStateTest, DoneEventIsSetWhenTheLastHolderDropsTheRequest) {
    Poco::SharedPtr<Poco::Event> done(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
    ChangeStateRequestPtr request(new CChangeStateRequest(CChangeStateRequest::Quit));
    // The event is shared, so the test can still wait on it after both request pointers are gone.
    request->SetDoneEvent(done);
    ChangeStateRequestPtr second = request;
    // One holder is left, so the event must still be unset.
    request = nullptr;
    EXPECT_FALSE(done->tryWait(0));
    second = nullptr;
    EXPECT_TRUE(done->tryWait(0));
}

TEST(CStateTest, PostQuitReturnsTrueOnceTheWorkerTookTheCommand) {
    CState state;
    int32_t takenType = -1;
    std::thread worker([&] {
        ChangeStateRequestPtr request = state.Take();
        if (!request.isNull()) {
            takenType = request->GetType();
        }
    });
    state.WaitReady();
    // Returns true once the worker's Take has handed over the Quit.
    EXPECT_TRUE(state.PostQuit());
    worker.join();
    EXPECT_EQ(takenType, CChangeStateRequest::Quit);
}

TEST(CStateTest, PostQuitReturnsAtOnceAfterFinish) {
    CState state;
    // Finish is called with no worker at all, so PostQuit must not wait for a taker.
    state.Finish();
    EXPECT_TRUE(state.IsFinished());
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(state.PostQuit());
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
}

// Waits, within a bound, until the poster's command is in the queue.
bool WaitUntilPending(const CState& state) {
    // Gives up after 5 s (elapsed is in microseconds), so a lost command fails the test instead of
    // hanging it.
    Poco::Stopwatch watch;
    watch.start();
    while (!state.HasPending()) {
        if (watch.elapsed() > 5000 * 1000) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(CStateTest, FinishReleasesAPostQuitThatIsWaiting) {
    CState state;
    bool quitResult = false;
    Poco::Stopwatch watch;
    watch.start();
    std::thread poster([&] { quitResult = state.PostQuit(); });
    // The Quit is queued and its poster waits for it to be taken.
    ASSERT_TRUE(WaitUntilPending(state));
    // Finish drops the queued Quit, which releases its poster.
    state.Finish();
    poster.join();
    // A Quit released by Finish still reports true.
    EXPECT_TRUE(quitResult);
    EXPECT_FALSE(state.HasPending());
    // Released by the drop, long before its own time-out.
    EXPECT_LT(watch.elapsed(), CState::kQuitWaitMs * 1000 / 2);
}

// Several threads post at once while the worker's thread takes: every
// command arrives once, and each poster's commands keep their order.
TEST(CStateTest, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
    // Four posters with 200 commands each; every tenth is a Stop, so Starts and Stops interleave.
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    CState state;
    std::vector<std::vector<int>> seen(kPosters);
    int taken = 0;
    bool timedOut = false;
    std::thread worker([&] {
        // Counts every command, Stops included, until all 800 are in.
        while (taken < kPosters * kEach) {
            ChangeStateRequestPtr request = state.TryTake(5000);
            if (request.isNull()) {
                // Five seconds with nothing means a command went missing; the flag turns what
                // would be a hang into a failure.
                timedOut = true;
                return;
            }
            ++taken;
            if (request->GetType() != CChangeStateRequest::Start) {
                continue;
            }
            const std::string url = request->GetJob()->GetUrl();
            const auto slash = url.find('/');
            // Each URL reads as poster/index, for example 2/17, so each Start is filed under its
            // poster in the order it arrived.
            seen[std::stoi(url.substr(0, slash))].push_back(std::stoi(url.substr(slash + 1)));
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&state, p] {
            CInfo job;
            for (int i = 0; i < kEach; ++i) {
                // Indices 9, 19, 29 and so on post a Stop, which carries no job and so no index.
                if (i % 10 == 9) {
                    state.PostStop();
                    continue;
                }
                job.SetUrl(std::to_string(p) + "/" + std::to_string(i));
                state.PostStart(job);
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    worker.join();
    ASSERT_FALSE(timedOut) << "taken " << taken;
    EXPECT_EQ(taken, kPosters * kEach);
    for (int p = 0; p < kPosters; ++p) {
        std::vector<int> expected;
        for (int i = 0; i < kEach; ++i) {
            if (i % 10 != 9) {
                expected.push_back(i);
            }
        }
        // Each poster's 180 Start indices must come out in the order they were posted.
        EXPECT_EQ(seen[p], expected) << "poster " << p;
    }
    EXPECT_FALSE(state.HasPending());
}

// A command posted while the taker waits wakes it; none is lost between
// the wake-up and the next wait.
TEST(CStateTest, ATakerWaitingOnTakeSeesEveryCommandPostedFromAnotherThread) {
    constexpr int kCommands = 300;
    CState state;
    int aborts = 0;
    std::thread worker([&] {
        for (;;) {
            ChangeStateRequestPtr request = state.Take();
            // A null result is skipped and Take is called again.
            if (request.isNull()) {
                continue;
            }
            if (request->GetType() == CChangeStateRequest::Quit) {
                break;
            }
            ++aborts;
        }
        // Called after the Quit, so the queue is ended for any later post.
        state.Finish();
    });
    for (int i = 0; i < kCommands; ++i) {
        state.PostAbort();
    }
    // Returns once the worker has taken the Quit; since the queue keeps order, that comes after
    // all 300 Aborts.
    EXPECT_TRUE(state.PostQuit());
    worker.join();
    EXPECT_EQ(aborts, kCommands);
}

TEST(CStateTest, CommandsPostedAfterFinishAreDropped) {
    CState state;
    state.Finish();
    state.PostStop();
    state.PostAbort();
    // Both posts made after Finish are gone.
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, StateValueIsStored) {
    CState state;
    state.SetState(DownloadState::Forbidden);
    EXPECT_EQ(state.GetState(), DownloadState::Forbidden);
}

}  // namespace
}  // namespace downloader
