/*
 * Tests CMergeFileQueue, which files each merge request into a small or a large list by the total
 * size of its first part against a threshold. Dequeue hands requests out by kind, and blocks until
 * a request arrives. Stop cancels the queued requests, releases every waiting Dequeue and makes
 * later calls fail. The tests also check CMergeRequest's outcome rules: Wait returns the first
 * outcome set, while Cancel still marks the request cancelled. RequestFor builds a one-part
 * request whose total size alone decides its list.
 */
#include <gtest/gtest.h>

#include <Poco/Event.h>

#include <atomic>
#include <thread>

#include "common/ResultCodes.h"
#include "downloader/files/CMergeFileQueue.h"

namespace downloader {
namespace {

// 16 MiB; a request of exactly this size already counts as large.
constexpr int64_t kThreshold = 16777216;

// No test here touches a file, so the part's path is never opened; only its task id and total size
// matter.
MergeRequestPtr RequestFor(int64_t taskId, int64_t totalSize) {
    PartPtr part(new CFilePart("unused", taskId, false));
    part->SetTotalSize(totalSize);
    return new CMergeRequest(taskId, PartList{part}, "out", 1, 1);
}

struct SizeCase {
    int64_t total;
    bool large;
};

class QueueClassifyTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(QueueClassifyTest, ByTotalSizeOfFirstPart) {
    CMergeFileQueue queue(kThreshold);
    queue.Enqueue(RequestFor(1, GetParam().total));
    EXPECT_EQ(GetParam().large ? 1u : 0u, queue.GetLargeRequests().size());
    EXPECT_EQ(GetParam().large ? 0u : 1u, queue.GetSmallRequests().size());
}

// Unknown (-1) and zero sizes count as small, and the boundary lies between kThreshold - 1 and
// kThreshold.
INSTANTIATE_TEST_SUITE_P(Sizes, QueueClassifyTest,
                         ::testing::ValuesIn(std::vector<SizeCase>{{-1, false},
                                                                   {0, false},
                                                                   {kThreshold - 1, false},
                                                                   {kThreshold, true},
                                                                   {20 * 1048576, true}}));

// Tasks 1 and 3 are large (20 and 30 MiB) and tasks 2 and 4 are small (1 and 2 MiB), enqueued
// alternately.
TEST(MergeFileQueueTest, SmallRequestsAreTakenFirstEachListInArrivalOrder) {
    CMergeFileQueue queue(kThreshold);
    queue.Enqueue(RequestFor(1, 20 * 1048576));
    queue.Enqueue(RequestFor(2, 1048576));
    queue.Enqueue(RequestFor(3, 30 * 1048576));
    queue.Enqueue(RequestFor(4, 2 * 1048576));
    std::vector<int64_t> order;
    MergeRequestPtr request;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.Dequeue(request, CMergeFileQueue::kSmallFirst));
        order.push_back(request->GetTaskId());
    }
    // Both small ones come first in arrival order, then both large ones in arrival order.
    EXPECT_EQ((std::vector<int64_t>{2, 4, 1, 3}), order);
}

TEST(MergeFileQueueTest, KindsOneAndTwoTakeOnlyTheirList) {
    CMergeFileQueue queue(kThreshold);
    queue.Enqueue(RequestFor(1, 20 * 1048576));
    queue.Enqueue(RequestFor(2, 1048576));
    MergeRequestPtr request;
    // Task 1 arrived first, but kLargeOnly would skip a small request even if it were first.
    ASSERT_TRUE(queue.Dequeue(request, CMergeFileQueue::kLargeOnly));
    EXPECT_EQ(1, request->GetTaskId());
    ASSERT_TRUE(queue.Dequeue(request, CMergeFileQueue::kSmallOnly));
    EXPECT_EQ(2, request->GetTaskId());
}

TEST(MergeFileQueueTest, UnknownKindsReturnFalseWithoutWaiting) {
    CMergeFileQueue queue(kThreshold);
    queue.Enqueue(RequestFor(1, 10));
    MergeRequestPtr request;
    // Kind values 0 and 4 are outside the known kinds: Dequeue returns at once instead of
    // blocking, leaves the pointer null and takes nothing from the queue.
    EXPECT_FALSE(queue.Dequeue(request, 0));
    EXPECT_FALSE(queue.Dequeue(request, 4));
    EXPECT_TRUE(request.isNull());
    EXPECT_EQ(1u, queue.GetSmallRequests().size());
}

TEST(MergeFileQueueTest, DequeueWaitsForEnqueue) {
    CMergeFileQueue queue(kThreshold);
    // Starts at -1 so that a Dequeue that returned false cannot pass as task 7.
    std::atomic<int64_t> taken{-1};
    // The thread may call Dequeue before or after the Enqueue below; either way it must return
    // task 7.
    std::thread merger([&] {
        MergeRequestPtr request;
        if (queue.Dequeue(request, CMergeFileQueue::kSmallFirst)) {
            taken = request->GetTaskId();
        }
    });
    queue.Enqueue(RequestFor(7, 10));
    merger.join();
    EXPECT_EQ(7, taken.load());
}

TEST(MergeFileQueueTest, StopCancelsQueuedAndReleasesWaiters) {
    CMergeFileQueue queue(kThreshold);
    MergeRequestPtr queued = RequestFor(1, 10);
    queue.Enqueue(queued);
    std::atomic<int32_t> waited{0};
    // Blocks until the request gets an outcome; Stop must supply one.
    std::thread requester([&] { waited = queued->Wait(); });
    // Two mergers find nothing of kind 2 and wait.
    std::atomic<int> released{0};
    std::vector<std::thread> mergers;
    for (int i = 0; i < 2; ++i) {
        mergers.emplace_back([&] {
            MergeRequestPtr request;
            if (!queue.Dequeue(request, CMergeFileQueue::kLargeOnly)) {
                ++released;
            }
        });
    }
    // Stop can run before any thread starts waiting; the checks hold either way, because a stopped
    // queue makes Dequeue return false and the cancelled request answers Wait with kFileStop.
    queue.Stop();
    requester.join();
    for (std::thread& merger : mergers) {
        merger.join();
    }
    EXPECT_EQ(common::kFileStop, waited.load());
    EXPECT_TRUE(queued->IsCancelled());
    EXPECT_EQ(2, released.load());
    EXPECT_TRUE(queue.IsStopped());
    EXPECT_EQ(1u, queue.GetSmallRequests().size()) << "the lists keep their entries";
    MergeRequestPtr request;
    EXPECT_FALSE(queue.Dequeue(request, CMergeFileQueue::kSmallFirst));
}

TEST(MergeFileQueueTest, RemoveCancelsTheTasksRequest) {
    CMergeFileQueue queue(kThreshold);
    MergeRequestPtr small = RequestFor(5, 10);
    queue.Enqueue(small);
    // Exactly at the threshold, so task 6 lands in the large list and survives the removal of task
    // 5.
    queue.Enqueue(RequestFor(6, kThreshold));
    // An unknown task id removes nothing and returns false.
    EXPECT_FALSE(queue.Remove(99));
    EXPECT_TRUE(queue.Remove(5));
    // A removed request is cancelled, so a Wait on it returns kFileStop instead of blocking.
    EXPECT_EQ(common::kFileStop, small->Wait());
    EXPECT_TRUE(queue.GetSmallRequests().empty());
    EXPECT_EQ(1u, queue.GetLargeRequests().size());
    EXPECT_FALSE(queue.Remove(5));
}

TEST(MergeRequestTest, FirstOutcomeDecides) {
    MergeRequestPtr request = RequestFor(1, 10);
    EXPECT_EQ("out", request->GetFinalPath());
    // Complete sets the outcome first; the later Cancel does not replace it but still sets the
    // cancelled flag.
    request->Complete(0);
    request->Cancel();
    EXPECT_EQ(0, request->Wait());
    EXPECT_TRUE(request->IsCancelled());

    MergeRequestPtr paused = RequestFor(2, 10);
    // Pause is an outcome too: the following Complete(0) is ignored and Wait reports kQuit.
    paused->Pause();
    paused->Complete(0);
    EXPECT_EQ(common::kQuit, paused->Wait());
}

}  // namespace
}  // namespace downloader
