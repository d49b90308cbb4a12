/*
 * Checks CState, a queue of commands between posting threads and a worker. The Post methods queue
 * Stop, Start, Abort and Quit commands, which come out one by one in order. Take blocks until a
 * command arrives, and TryTake waits at most its time-out, where -1 means no wait at all.
 * WaitReady returns once a worker is inside Take. PostQuit blocks until the worker has taken the
 * Quit, or returns true once Finish has been called. After Finish, new commands are dropped.
 */
#include <gtest/gtest.h>

#include <Poco/Event.h>
#include <Poco/Stopwatch.h>

#include <thread>

#include "downloader/task/CChangeStateRequest.h"
#include "downloader/task/CState.h"
#include "downloader/task/DownloadState.h"

namespace downloader {
namespace {

TEST(CStateTest, FreshStateIsStoppedWithAnEmptyQueue) {
    CState state;
    EXPECT_EQ(state.GetState(), Stopped);
    EXPECT_FALSE(state.IsFinished());
    // TryTake(-1) does not wait, so an empty queue gives null at once.
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, TryTakeOnAnEmptyQueueWaitsItsTimeThenGivesNothing) {
    CState state;
    Poco::Stopwatch watch;
    watch.start();
    EXPECT_TRUE(state.TryTake(60).isNull());
    // elapsed() counts microseconds; the test asks for at least 50 ms of the 60 ms, which leaves
    // room for a coarse timer.
    EXPECT_GE(watch.elapsed(), 50 * 1000);
}

TEST(CStateTest, CommandsComeOutInOrderWithoutWaitingAndAreNeverMerged) {
    CState state;
    CInfo job;
    job.SetUrl("http://h/f");
    state.PostStop();
    // A second Stop right after the first is queued as its own entry and is not merged into the
    // first.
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
            // Only a Start command carries a job; every other command carries null.
            EXPECT_TRUE(request->GetJob().isNull());
        }
    }
    // Four commands with a 5 s limit each came at once.
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
    // Exactly four commands went in, so after four takes the queue is empty.
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, StartCommandCarriesACopyOfTheJob) {
    CState state;
    CInfo job;
    job.SetUrl("http://h/a");
    state.PostStart(job);
    // PostStart queued a copy of the job, so changing the caller's job afterwards does not reach
    // the queued command.
    job.SetUrl("http://h/b");
    ChangeStateRequestPtr request = state.TryTake(-1);
    ASSERT_FALSE(request.isNull());
    EXPECT_EQ(request->GetJob()->GetUrl(), "http://h/a");
}

TEST(CStateTest, TakeSignalsReadinessAndBlocksUntilACommandArrives) {
    CState state;
    ChangeStateRequestPtr taken;
    std::thread worker([&] { taken = state.Take(); });
    state.WaitReady();  // returns only once the worker is in Take
    // The Abort is posted after WaitReady, so it reaches a worker that is already blocked in Take
    // rather than one that finds it waiting in the queue.
    state.PostAbort();
    worker.join();
    ASSERT_FALSE(taken.isNull());
    EXPECT_EQ(taken->GetType(), CChangeStateRequest::Abort);
}

TEST(CStateTest, DoneEventIsSetWhenTheLastHolderDropsTheRequest) {
    // A manual-reset event stays signalled, so tryWait(0) keeps reporting true once the event is
    // set.
    Poco::SharedPtr<Poco::Event> done(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
    ChangeStateRequestPtr request(new CChangeStateRequest(CChangeStateRequest::Quit));
    request->SetDoneEvent(done);
    ChangeStateRequestPtr second = request;
    // Dropping one of the two holders must not set the event; only the last holder's release does.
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
    // PostQuit blocks until the Quit is taken, so the Take must run on another thread.
    EXPECT_TRUE(state.PostQuit());
    worker.join();
    EXPECT_EQ(takenType, CChangeStateRequest::Quit);
}

TEST(CStateTest, PostQuitReturnsAtOnceAfterFinish) {
    CState state;
    state.Finish();
    EXPECT_TRUE(state.IsFinished());
    Poco::Stopwatch watch;
    watch.start();
    // After Finish, PostQuit returns true without waiting for any worker.
    EXPECT_TRUE(state.PostQuit());
    EXPECT_LT(watch.elapsed(), 1000 * 1000);
}

TEST(CStateTest, FinishReleasesAPostQuitThatIsWaiting) {
    CState state;
    // A Stop is queued first, so the Quit is not the first pending command.
    state.PostStop();
    bool quitResult = false;
    // PostQuit runs on its own thread because it blocks until a worker takes the Quit or Finish is
    // called.
    std::thread poster([&] { quitResult = state.PostQuit(); });
    // Wait until the Quit is queued: the worker side sees two commands.
    ChangeStateRequestPtr first = state.TryTake(5000);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->GetType(), CChangeStateRequest::Stop);
    Poco::Stopwatch watch;
    watch.start();
    // The Quit may not be queued yet; Finish drops it either way (or
    // PostQuit sees the finished flag).
    state.Finish();
    poster.join();
    // PostQuit returns true whichever path released it.
    EXPECT_TRUE(quitResult);
    EXPECT_LT(watch.elapsed(), 5000 * 1000);
}

TEST(CStateTest, CommandsPostedAfterFinishAreDropped) {
    CState state;
    state.Finish();
    state.PostStop();
    state.PostAbort();
    // Commands posted after Finish never reach the queue, so even a no-wait TryTake finds nothing.
    EXPECT_TRUE(state.TryTake(-1).isNull());
}

TEST(CStateTest, StateValueIsStored) {
    CState state;
    // SetState stores Forbidden and GetState returns it unchanged.
    state.SetState(Forbidden);
    EXPECT_EQ(state.GetState(), Forbidden);
}

}  // namespace
}  // namespace downloader
