#include "downloader/task/SourcePick.h"

#include <gtest/gtest.h>

#include <vector>

namespace downloader {
namespace {

struct PickCase {
    const char* name;
    std::vector<bool> live;
    std::vector<int32_t> connections;
    int32_t expected;
};

class SourcePickTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(SourcePickTest, ChoosesTheLiveSourceWithTheFewestConnections) {
    EXPECT_EQ(LeastLoadedSource(GetParam().live, GetParam().connections), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourcePickTest,
    ::testing::Values(PickCase{"NoSources", {}, {}, -1},
                      PickCase{"NoneLive", {false, false}, {0, 0}, -1},
                      PickCase{"EqualLoadLowestIndex", {true, true, true}, {1, 1, 1}, 0},
                      PickCase{"FewestConnections", {true, true, true}, {2, 1, 2}, 1},
                      PickCase{"DeadSourceSkippedThoughIdle", {false, true, true}, {0, 3, 2}, 2},
                      PickCase{"CountsMissingAsZero", {true, true}, {4}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Handing out connections one after another goes round the live sources:
// each gets one before any gets a second.
TEST(SourceRoundTest, ConnectionsGoRoundTheLiveSources) {
    const std::vector<bool> live = {true, false, true, true};
    std::vector<int32_t> connections(live.size(), 0);
    std::vector<int32_t> order;
    for (int i = 0; i < 7; ++i) {
        const int32_t source = LeastLoadedSource(live, connections);
        ASSERT_GE(source, 0);
        ++connections[static_cast<size_t>(source)];
        order.push_back(source);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 3, 0, 2, 3, 0}));
}

}  // namespace
}  // namespace downloader
