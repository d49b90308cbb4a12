#include <gtest/gtest.h>

#include <stdexcept>

#include "common/TPoolable.h"
#include "downloader/writer/CWriteRequest.h"

namespace downloader {
namespace {

TEST(WriteRequestPoolTest, StartsWith1024RequestsOf8192Bytes) {
    CWriteRequest::Pool& pool = CWriteRequest::GetDefaultPool();
    const int32_t created = pool.GetCreatedCount();
    EXPECT_GE(created, 1024);
    WriteRequestPtr request = AcquireWriteRequest();
    EXPECT_EQ(created, pool.GetCreatedCount()) << "taken from the free list";
    EXPECT_EQ(&pool, request->GetPool());
    EXPECT_EQ(8192, CWriteRequest::kBufferSize);
    EXPECT_NE(nullptr, request->GetBuffer());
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

}  // namespace
}  // namespace downloader
