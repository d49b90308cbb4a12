#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/TPoolable.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {
namespace {

TEST(WriteRequestPoolTest, RequestsComeReadyFromTheFreeListWithAWholeBlockBuffer) {
    CWriteRequest::Pool& pool = CWriteRequest::GetDefaultPool();
    AcquireWriteRequest().reset();
    const int32_t created = pool.GetCreatedCount();
    ASSERT_GE(pool.GetFreeCount(), 1);
    WriteRequestPtr request = AcquireWriteRequest();
    EXPECT_EQ(created, pool.GetCreatedCount()) << "taken from the free list";
    EXPECT_EQ(&pool, request->GetPool());
    // Every byte of a block is writable and reads back (the sanitizer
    // builds catch a buffer shorter than a block).
    ASSERT_NE(nullptr, request->GetBuffer());
    for (int32_t i = 0; i < CWriteRequest::kBufferSize; ++i) {
        request->GetBuffer()[i] = static_cast<char>(i & 0x7f);
    }
    EXPECT_EQ(request->GetBuffer()[CWriteRequest::kBufferSize - 1],
              static_cast<char>((CWriteRequest::kBufferSize - 1) & 0x7f));
}

// A request dropped before the writer took its bytes (a stop) goes back to
// the pool with them still in its pipe: its next user must never write them.
TEST(WriteRequestPoolTest, APipeLeftWithBytesIsNotReused) {
    CWriteRequest request;
    ASSERT_TRUE(request.UsePipe());
    EXPECT_TRUE(request.IsPiped());
    ASSERT_EQ(5, ::write(request.GetPipeIn(), "stale", 5));
    ASSERT_TRUE(request.UsePipe());
    int held = -1;
    ASSERT_EQ(0, ::ioctl(request.GetPipeOut(), FIONREAD, &held));
    EXPECT_EQ(0, held) << "the stale bytes are still there";
    // An empty pipe is kept: no pair of descriptors a request.
    const int fresh = request.GetPipeOut();
    ASSERT_TRUE(request.UsePipe());
    EXPECT_EQ(fresh, request.GetPipeOut());
    request.UseBuffer();
    EXPECT_FALSE(request.IsPiped());
}

TEST(WriteRequestPoolTest, MostRecentlyReleasedIsHandedOutFirst) {
    WriteRequestPtr a = AcquireWriteRequest();
    WriteRequestPtr b = AcquireWriteRequest();
    CWriteRequest* first = a.get();
    CWriteRequest* second = b.get();
    a->SetOffset(4242);
    WriteRequestPtr copy = a;
    a.reset();
    EXPECT_NE(first, AcquireWriteRequest().get()) << "a copy still holds the first";
    copy.reset();
    b.reset();
    WriteRequestPtr next = AcquireWriteRequest();
    EXPECT_EQ(second, next.get());
    WriteRequestPtr after = AcquireWriteRequest();
    EXPECT_EQ(first, after.get());
    EXPECT_EQ(4242, after->GetOffset()) << "a reused request keeps its contents";
}

struct Item : common::TPoolable<Item> {
    int value = 0;
};

// Counts the objects that were deleted.
struct Counted : common::TPoolable<Counted> {
    static std::atomic<int> deleted;
    ~Counted() { ++deleted; }
};
std::atomic<int> Counted::deleted{0};

struct FreeListCase {
    const char* name;
    int32_t held;         // objects out at once
    int32_t maximumFree;  // the free list's bound
    int32_t keptFree;     // free after all came back
};

class BoundedFreeListTest : public ::testing::TestWithParam<FreeListCase> {};

TEST_P(BoundedFreeListTest, KeepsAtMostTheBoundAndDeletesTheRest) {
    const FreeListCase& c = GetParam();
    common::TPoolable<Counted>::Pool pool(
        c.held, 1000, [] { return new Counted(); }, c.maximumFree);
    EXPECT_EQ(std::min(c.held, c.maximumFree), pool.GetFreeCount()) << "initial ones included";
    std::vector<common::TPoolable<Counted>::Ptr> held;
    for (int32_t i = 0; i < c.held; ++i) {
        held.push_back(pool.Acquire());
    }
    EXPECT_EQ(c.held, pool.GetCreatedCount());
    const int deletedBefore = Counted::deleted;
    held.clear();
    EXPECT_EQ(c.keptFree, pool.GetFreeCount());
    EXPECT_EQ(c.keptFree, pool.GetCreatedCount()) << "deleted ones no longer count";
    EXPECT_EQ(c.held - c.keptFree, Counted::deleted - deletedBefore);
    // The kept ones serve the next holders; one more is made anew.
    for (int32_t i = 0; i <= c.keptFree; ++i) {
        held.push_back(pool.Acquire());
    }
    EXPECT_EQ(c.keptFree + 1, pool.GetCreatedCount());
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoundedFreeListTest,
                         ::testing::ValuesIn(std::vector<FreeListCase>{
                             {"NoneKept", 5, 0, 0},
                             {"SomeKept", 5, 2, 2},
                             {"AllKeptAtTheBound", 5, 5, 5},
                             {"AllKeptBelowTheBound", 5, 10, 5},
                         }),
                         [](const ::testing::TestParamInfo<FreeListCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WriteRequestPoolTest, ProcessPoolGivesBackWhatItNoLongerNeeds) {
    CWriteRequest::Pool& pool = CWriteRequest::GetDefaultPool();
    std::vector<WriteRequestPtr> held;
    for (int32_t i = 0; i < CWriteRequest::kMaximumFreeCount + 8; ++i) {
        held.push_back(AcquireWriteRequest());
    }
    const int32_t created = pool.GetCreatedCount();
    held.clear();
    EXPECT_EQ(CWriteRequest::kMaximumFreeCount, pool.GetFreeCount());
    EXPECT_LE(pool.GetCreatedCount(), created - 8);
}

TEST(PoolableTest, OutOfResourcePastTheMaximum) {
    common::TPoolable<Item>::Pool pool(1, 2);
    EXPECT_EQ(1, pool.GetCreatedCount());
    auto a = pool.Acquire();
    auto b = pool.Acquire();
    EXPECT_EQ(2, pool.GetCreatedCount());
    try {
        pool.Acquire();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Out of resource", e.what());
    }
    // A released object makes room again.
    Item* released = b.get();
    b.reset();
    EXPECT_EQ(released, pool.Acquire().get());
    EXPECT_EQ(2, pool.GetCreatedCount());
}

TEST(PoolableTest, GrowsPastItsInitialSizeWhenEveryObjectIsOut) {
    common::TPoolable<Item>::Pool pool(2, 100);
    std::vector<common::TPoolable<Item>::Ptr> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool.Acquire());
    }
    EXPECT_EQ(5, pool.GetCreatedCount());
    held.clear();
    // Released objects are reused: nothing new is made.
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool.Acquire());
    }
    EXPECT_EQ(5, pool.GetCreatedCount());
}

// Threads take and give back objects at once: an object is never handed to
// two holders, and none is lost or made beyond what was held at one time.
TEST(PoolableTest, ConcurrentHoldersNeverShareAnObject) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    struct Owned : common::TPoolable<Owned> {
        std::atomic<int> holder{-1};
    };
    common::TPoolable<Owned>::Pool pool(2, kThreads * 2);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &clashes, t] {
            for (int r = 0; r < kRounds; ++r) {
                common::TPoolable<Owned>::Ptr a = pool.Acquire();
                common::TPoolable<Owned>::Ptr b = pool.Acquire();
                int none = -1;
                clashes += a->holder.compare_exchange_strong(none, t) ? 0 : 1;
                none = -1;
                clashes += b->holder.compare_exchange_strong(none, t) ? 0 : 1;
                clashes += a.get() == b.get() ? 1 : 0;
                a->holder = -1;
                b->holder = -1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, clashes.load());
    EXPECT_LE(pool.GetCreatedCount(), kThreads * 2);
    // Everything came back: taking as many as were made makes no new one.
    const int made = pool.GetCreatedCount();
    std::vector<common::TPoolable<Owned>::Ptr> all;
    for (int i = 0; i < made; ++i) {
        all.push_back(pool.Acquire());
    }
    EXPECT_EQ(made, pool.GetCreatedCount());
}

}  // namespace
}  // namespace downloader
