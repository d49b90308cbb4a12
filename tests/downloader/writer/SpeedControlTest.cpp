#include <gtest/gtest.h>

#include <Poco/SharedPtr.h>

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

struct AdjustCase {
    const char* name;
    bool enabled;
    double limit;
    // A first call with n = 1 at this speed sets the reference speed (< 0: none).
    double reference;
    int64_t n;
    double s;
    int64_t expectedSize;
    int32_t expectedPause;
};

class AdjustReadSizeTest : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustReadSizeTest, GivesSizeAndPause) {
    const AdjustCase& c = GetParam();
    FakeControl control(true);
    if (c.reference >= 0.0) {
        // Reference from an unlimited call: no pause, no carry.
        control.AdjustReadSize(1, c.reference);
    }
    control.SetLimitEnabled(c.enabled);
    control.SetSpeedLimit(c.limit);
    EXPECT_EQ(c.expectedSize, control.AdjustReadSize(c.n, c.s));
    EXPECT_EQ(c.expectedPause, control.GetPauseTime());
}

constexpr int64_t kMax = CSpeedControlImpl::kDefaultMaxReadSize;

const AdjustCase kAdjustCases[] = {
    {"LimitOff", false, 400.0, -1.0, 16, 100000.0, kMax, 0},
    {"LimitOffSlow", false, 400.0, -1.0, 16, 0.5, kMax, 0},
    {"LimitZero", true, 0.0, -1.0, 16, 800.0, kMax, 0},
    {"LimitNegative", true, -5.0, -1.0, 16, 800.0, kMax, 0},
    {"HalvesWhenTwiceTooFast", true, 400.0, 100.0, 8192, 800.0, 4096, 0},
    {"OneByteStillTooFastPauses", true, 50.0, -1.0, 1, 100.0, 1, 500},
    {"BelowReferenceTakesOne", true, 400.0, 60.0, 2, 50.0, 1, 0},
    {"ZeroSpeedTakesMinimum", true, 400.0, -1.0, 16, 0.0, 1, 0},
    {"SlowGrowsToMaximum", true, 400.0, -1.0, kMax / 2, 100.0, kMax, 0},
    {"SlowGrowsBelowMaximum", true, 400.0, -1.0, 4096, 100.0, 16384, 0},
    {"PauseRoundsHalfUp", true, 3.0, -1.0, 1, 2000.0, 1, 999},
};

INSTANTIATE_TEST_SUITE_P(Cases, AdjustReadSizeTest, ::testing::ValuesIn(kAdjustCases),
                         [](const ::testing::TestParamInfo<AdjustCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AdjustReadSizeCarryTest, ExcessIsCarriedIntoNextMeasurement) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    control.SetSpeedLimit(50.0);
    // Reference 100, predicted 100: carry 50.
    ASSERT_EQ(1, control.AdjustReadSize(1, 100.0));
    ASSERT_EQ(500, control.GetPauseTime());
    // 50 measured + 50 carried = 100 again: the same pause, not a smaller one.
    control.SetPauseTime(0);
    EXPECT_EQ(1, control.AdjustReadSize(1, 50.0));
    EXPECT_EQ(500, control.GetPauseTime());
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

TEST(TakePauseTest, WithoutLimitOrPauseReturnsAtOnce) {
    FakeControl control(true);
    control.SetPauseTime(60000);
    EXPECT_FALSE(control.TakePause());  // limiting off
    control.SetLimitEnabled(true);
    control.SetPauseTime(0);
    EXPECT_FALSE(control.TakePause());
}

TEST(TakePauseTest, WakeSetBeforehandCutsPauseShortAndClearsIt) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    control.SetPauseTime(500);
    control.Wake();
    EXPECT_TRUE(control.TakePause());
    EXPECT_EQ(0, control.GetPauseTime());
    // The event stays set: every later pause ends at once as well.
    control.SetPauseTime(60000);
    EXPECT_TRUE(control.TakePause());
}

TEST(TakePauseTest, WakeFromAnotherThreadEndsLongPause) {
    FakeControl control(true);
    control.SetLimitEnabled(true);
    // Far longer than the test's time-out: only the wake can end it.
    control.SetPauseTime(600000);
    std::atomic<bool> result{false};
    std::thread sleeper([&] { result = control.TakePause(); });
    control.Wake();
    sleeper.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(0, control.GetPauseTime());
}

}  // namespace
}  // namespace downloader
