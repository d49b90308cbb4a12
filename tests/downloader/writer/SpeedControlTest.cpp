#include <gtest/gtest.h>

#include <Poco/SharedPtr.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "downloader/writer/CSpeedControlImpl.h"
#include "downloader/writer/CSpeedController.h"

namespace downloader {
namespace {

// A worker stand-in whose downloading state the test chooses.
class FakeControl : public CSpeedControlImpl {
  public:
    explicit FakeControl(bool downloading) : downloading_(downloading) {}
    bool IsDownloading() const override { return downloading_; }

  private:
    bool downloading_;
};

constexpr int64_t kWanted = 128 * 1024;

// The bucket: a read takes what it holds, at most one quantum (200 ms at the
// limit, within 1 byte and 64 KiB); with less than a quantum there the
// answer is a wait until there is, never a read of a few bytes.
struct PlanCase {
    const char* name;
    bool enabled;
    double limitKiB;
    int64_t spent;       // bytes a first read took at time 0
    int64_t atMicros;    // when the next read is planned
    int64_t bytes;       // what it may take
    int64_t waitMicros;  // else how long until it may
};

class SpeedPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SpeedPlanTest, ReadsAQuantumOrWaitsForIt) {
    const PlanCase& c = GetParam();
    FakeControl control(true);
    control.SetLimitEnabled(c.enabled);
    control.SetSpeedLimit(c.limitKiB);
    const CSpeedControlImpl::Allowance first = control.Plan(kWanted, 0);
    control.Spend(std::min(c.spent, first.bytes));
    const CSpeedControlImpl::Allowance next = control.Plan(kWanted, c.atMicros);
    EXPECT_EQ(next.bytes, c.bytes);
    EXPECT_EQ(next.waitMicros, c.waitMicros);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedPlanTest,
    ::testing::Values(
        PlanCase{"NoLimitReadsAll", false, 100.0, kWanted, 0, kWanted, 0},
        PlanCase{"ZeroLimitReadsAll", true, 0.0, kWanted, 0, kWanted, 0},
        // 100 KiB/s: a quantum of 20 KiB, spent at once; the next one is
        // there after 200 ms, not before.
        PlanCase{"EmptyBucketWaitsForAQuantum", true, 100.0, 20 * 1024, 0, 0, 200000},
        PlanCase{"HalfWayWaitsTheRest", true, 100.0, 20 * 1024, 100000, 0, 100000},
        PlanCase{"AQuantumLaterReadsIt", true, 100.0, 20 * 1024, 200000, 20 * 1024, 0},
        // A long pause does not turn into a burst: the bucket holds one quantum.
        PlanCase{"APauseDoesNotSaveUp", true, 100.0, 20 * 1024, 60000000, 20 * 1024, 0},
        // A fast limit reads 64 KiB at a time, as without a limit.
        PlanCase{"AFastLimitReadsLargeBlocks", true, 8192.0, 0, 0, 64 * 1024, 0}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Over a long run the reads the bucket allows keep to the limit (within one
// quantum) and each is a quantum, so a limited download reads a few times a
// second instead of byte by byte.
TEST(SpeedLimitTest, ReadsKeepToTheLimitInFewLargeReads) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    control.SetSpeedLimit(1024.0 / 10);  // 1 MiB/s shared by ten workers
    int64_t now = 0;
    int64_t total = 0;
    int reads = 0;
    while (now < 10 * 1000000) {
        const CSpeedControlImpl::Allowance allowance = control.Plan(kWanted, now);
        if (allowance.bytes == 0) {
            ASSERT_GT(allowance.waitMicros, 0);
            now += allowance.waitMicros;
            continue;
        }
        control.Spend(allowance.bytes);
        total += allowance.bytes;
        ++reads;
    }
    const double rate = 1024.0 / 10 * 1024;  // bytes per second
    EXPECT_LE(static_cast<double>(total), rate * 10 + rate * 0.2 + 1);
    EXPECT_GE(static_cast<double>(total), rate * 10 - rate * 0.2 - 1);
    EXPECT_LE(reads, 10 * 5 + 1) << "reads smaller than a fifth of a second's worth";
}

TEST(SpeedControllerTest, RedistributeSharesAmongDownloadingOnly) {
    CSpeedController controller;
    Poco::SharedPtr<FakeControl> a(new FakeControl(true));
    Poco::SharedPtr<FakeControl> b(new FakeControl(false));
    Poco::SharedPtr<FakeControl> c(new FakeControl(true));
    controller.SetEnabled(true);
    controller.Register(a);
    controller.Register(b);
    controller.Register(c);
    controller.SetSpeedLimit(400.0);
    controller.Redistribute();
    // Two of three downloading: every registered worker gets 400 / 2.
    for (const auto& control : {a, b, c}) {
        EXPECT_DOUBLE_EQ(200.0, control->GetSpeedLimit());
        EXPECT_TRUE(control->IsLimitEnabled());
    }
}

TEST(SpeedControllerTest, RedistributeWithNoneDownloadingChangesNothing) {
    CSpeedController controller;
    Poco::SharedPtr<FakeControl> a(new FakeControl(false));
    a->SetSpeedLimit(123.0);
    controller.Register(a);
    controller.SetSpeedLimit(400.0);
    controller.Redistribute();
    EXPECT_DOUBLE_EQ(123.0, a->GetSpeedLimit());
}

TEST(SpeedControllerTest, SwitchReachesRegisteredAndLaterControls) {
    CSpeedController controller;
    EXPECT_DOUBLE_EQ(400.0, controller.GetSpeedLimit());
    EXPECT_FALSE(controller.IsEnabled());
    Poco::SharedPtr<FakeControl> a(new FakeControl(true));
    controller.Register(a);
    EXPECT_FALSE(a->IsLimitEnabled());
    controller.SetEnabled(true);
    EXPECT_TRUE(a->IsLimitEnabled());
    Poco::SharedPtr<FakeControl> b(new FakeControl(true));
    controller.Register(b);
    EXPECT_TRUE(b->IsLimitEnabled());
    // Register redistributes: two downloading share the default 400.
    EXPECT_DOUBLE_EQ(200.0, b->GetSpeedLimit());

    controller.Clear();
    controller.SetEnabled(false);
    EXPECT_TRUE(a->IsLimitEnabled());  // no longer registered
}

TEST(TakeAllowanceTest, WithoutLimitReturnsAtOnce) {
    FakeControl control(true);
    control.SetSpeedLimit(0.001);
    EXPECT_EQ(control.TakeAllowance(kWanted), kWanted);  // limiting off
}

TEST(TakeAllowanceTest, WakeSetBeforehandEndsTheSleepAndStaysSet) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    // 1 byte a second: the first byte is there, the next only a second later.
    control.SetSpeedLimit(1.0 / 1024);
    ASSERT_EQ(control.TakeAllowance(kWanted), 1);
    control.Spend(1);
    control.Wake();
    EXPECT_EQ(control.TakeAllowance(kWanted), 0);
    // The event stays set: every later sleep ends at once as well.
    EXPECT_EQ(control.TakeAllowance(kWanted), 0);
}

TEST(TakeAllowanceTest, WakeFromAnotherThreadEndsALongSleep) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    // A byte every 600 s, far longer than the test's time-out: only the wake
    // can end the sleep.
    control.SetSpeedLimit(1.0 / 1024 / 600);
    ASSERT_EQ(control.TakeAllowance(kWanted), 1);
    control.Spend(1);
    std::atomic<int64_t> result{-1};
    std::thread sleeper([&] { result = control.TakeAllowance(kWanted); });
    control.Wake();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace downloader
