/*
 * Checks CDownloadState's counting and waking. Begin sets how many ends to expect and Done counts
 * them down, even across a second Begin. WaitChange reports each end, or a cancel, coming from
 * another thread. WaitCancel counts its time-outs until a cancel arrives.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/CDownloadState.h"

namespace webinstaller {
namespace {

TEST(DownloadStateTest, CountsDownToDone) {
    CDownloadState state;
    state.Begin(2);
    EXPECT_FALSE(state.IsDone());
    state.Done();
    EXPECT_FALSE(state.IsDone());
    state.Done();
    EXPECT_TRUE(state.IsDone());
    // A later Begin starts a new count.
    state.Begin(1);
    EXPECT_FALSE(state.IsDone());
}

TEST(DownloadStateTest, WaitChangeWakesForEachEndAndForCancel) {
    CDownloadState state;
    state.Begin(2);
    std::thread worker([&] { state.Done(); });
    EXPECT_EQ(state.WaitChange(), CDownloadState::kMoreToCome);
    worker.join();
    // Each worker is joined before the next one is assigned, because assigning to a still joinable
    // std::thread calls std::terminate.
    worker = std::thread([&] { state.Done(); });
    EXPECT_EQ(state.WaitChange(), CDownloadState::kAllDone);
    worker.join();
    worker = std::thread([&] { state.Cancel(); });
    EXPECT_EQ(state.WaitChange(), CDownloadState::kCancelled);
    worker.join();
}

TEST(DownloadStateTest, WaitCancelCountsTimeOutsUntilCancelled) {
    CDownloadState state;
    EXPECT_EQ(state.WaitCancel(1), CDownloadState::kNotCancelled);
    EXPECT_EQ(state.WaitCancel(1), CDownloadState::kNotCancelled);
    EXPECT_EQ(state.GetTimeoutCount(), 2);
    state.ResetTimeoutCount();
    EXPECT_EQ(state.GetTimeoutCount(), 0);
    EXPECT_EQ(state.WaitCancel(1), CDownloadState::kNotCancelled);
    state.Cancel();
    // Cancel came first, so this long wait returns at once instead of timing out, and the count
    // stays 0.
    EXPECT_EQ(state.WaitCancel(10000), CDownloadState::kCancelled);
    EXPECT_EQ(state.GetTimeoutCount(), 0);
}

}  // namespace
}  // namespace webinstaller
