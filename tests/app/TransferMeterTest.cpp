/*
 * Checks CTransferMeter against tables of sizes and times left, and feeds Sample a series of
 * (milliseconds, bytes) pairs to follow the speed and the progress line it derives from them. The
 * static formatters are tested on their own, and Line combines them with the sampled speed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/CTransferMeter.h"

namespace webinstaller {
namespace {

struct SizeCase {
    int64_t bytes;
    std::string text;
};

class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Decimal units with one decimal, as the desktop shows sizes.
TEST_P(FormatSizeTest, UsesDecimalUnits) {
    EXPECT_EQ(CTransferMeter::FormatSize(GetParam().bytes), GetParam().text);
}

// The boundary rows show that rounding to one decimal happens before the unit is chosen: 999949
// gives 999.9 kB, but 999950 rounds to 1000.0 kB and is shown as 1.0 MB.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatSizeTest,
                         ::testing::ValuesIn(std::vector<SizeCase>{
                             {0, "0 bytes"},
                             {999, "999 bytes"},
                             {1000, "1.0 kB"},
                             {12345, "12.3 kB"},
                             {999949, "999.9 kB"},
                             {999950, "1.0 MB"},
                             {40000000, "40.0 MB"},
                             {1234567890, "1.2 GB"},
                         }));

struct LeftCase {
    int64_t seconds;
    std::string text;
};

class TimeLeftTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(TimeLeftTest, RoundsToTheUnit) {
    EXPECT_EQ(CTransferMeter::FormatTimeLeft(GetParam().seconds), GetParam().text);
}

// Under a minute the seconds are shown as given, except that 0 becomes 1. Minutes round to the
// nearest, so 150 s gives 3 min, and 3599 s gives 60 min instead of switching to hours.
INSTANTIATE_TEST_SUITE_P(Times, TimeLeftTest,
                         ::testing::ValuesIn(std::vector<LeftCase>{
                             {0, "about 1 s left"},
                             {30, "about 30 s left"},
                             {59, "about 59 s left"},
                             {60, "about 1 min left"},
                             {150, "about 3 min left"},
                             {3599, "about 60 min left"},
                             {7200, "about 2 h left"},
                         }));

// The speed over the last five seconds and the time left at it; no speed
// before a second has passed, and a new run (fewer bytes) starts afresh.
TEST(TransferMeterTest, TheLineFollowsTheSamples) {
    CTransferMeter meter;
    meter.Sample(0, 0);
    // Only half a second has passed, so the line carries the amounts and no speed.
    meter.Sample(500, 600000);
    EXPECT_EQ(meter.Line(40000000), "600.0 kB of 40.0 MB");
    meter.Sample(1000, 1200000);
    EXPECT_DOUBLE_EQ(meter.Speed(), 1200000.0);
    // At 1.2 MB/s the remaining 38.8 MB take about 32.3 s, and the line shows 33.
    EXPECT_EQ(meter.Line(40000000), "1.2 MB of 40.0 MB \u2014 1.2 MB/s \u2014 about 33 s left");
    for (int64_t t = 1500; t <= 12000; t += 500) {
        // After the first second the bytes grow by 3000 per millisecond (3 MB/s). At t = 12000
        // that is 1200000 + 11000 * 3000 = 34,200,000 bytes, shown as 34.2 MB.
        meter.Sample(t, 1200000 + (t - 1000) * 3000);
    }
    // Only the last five seconds count: 3 MB/s.
    EXPECT_DOUBLE_EQ(meter.Speed(), 3000000.0);
    // The remaining 5.8 MB at 3 MB/s take about 1.9 s, shown as 2.
    EXPECT_EQ(meter.Line(40000000), "34.2 MB of 40.0 MB \u2014 3.0 MB/s \u2014 about 2 s left");
    // With a total of 0, Line shows only the amount received.
    EXPECT_EQ(meter.Line(0), "34.2 MB");
    // A byte count below the last sample starts a new run, so the speed drops to 0 until a second
    // has passed again.
    meter.Sample(12500, 1000);
    EXPECT_EQ(meter.Speed(), 0.0);
    EXPECT_EQ(meter.Line(2000), "1.0 kB of 2.0 kB");
}

}  // namespace
}  // namespace webinstaller
