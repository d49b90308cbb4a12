/*
 * Checks how a download picks among its sources. LeastLoadedSource takes a liveness flag and a
 * connection count per source and returns the index of the live source with the fewest
 * connections, or -1. CSourceSet adds three things on top: it matches the worker's protocol, it
 * drops a source with a warning given once, and it points a job at a chosen source. The table
 * covers the edge cases of the free function, and a loop shows that repeated picks spread
 * connections round the live sources. The set tests walk one run through picks, a drop and aiming
 * a job.
 */
#include "downloader/task/SourcePick.h"

#include "downloader/task/CSourceSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace downloader {
namespace {

struct PickCase {
    const char* name;
    // Indexed by source; a true entry marks a source that may be picked.
    std::vector<bool> live;
    // May be shorter than live: the CountsMissingAsZero case expects a missing count to read as
    // zero, so source 1 (0) beats source 0 (4).
    std::vector<int32_t> connections;
    // Index of the chosen source, or -1 when no source is live.
    int32_t expected;
};

class SourcePickTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(SourcePickTest, ChoosesTheLiveSourceWithTheFewestConnections) {
    EXPECT_EQ(LeastLoadedSource(GetParam().live, GetParam().connections), GetParam().expected);
}

// Ties go to the lowest index, so three sources at load 1 give 0. Each case's name field becomes
// its test name.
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
    // Seven picks over three live sources. Each round's ties go to the lowest index, so the order
    // runs 0, 2, 3 and then starts again at 0, and index 1 is never chosen.
    for (int i = 0; i < 7; ++i) {
        const int32_t source = LeastLoadedSource(live, connections);
        ASSERT_GE(source, 0);
        // Counting the pick raises that source's load, which is what moves the next pick on.
        ++connections[static_cast<size_t>(source)];
        order.push_back(source);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 3, 0, 2, 3, 0}));
}

// The run's sources: a source that failed is not picked for the connection
// it failed, nor is one spoken otherwise (the worker stays an HTTP or an FTP
// one); dropped, it is never picked again and is reported once.
TEST(SourceSetTest, AFailedSourceGivesWayToALiveOneSpokenAlike) {
    CSourceSet sources;
    sources.Add({"http://a.example/f.bin", {}, "\"va\"", true});
    sources.Add({"ftp://b.example/f.bin", {}, "", true});
    sources.Add({"http://c.example/f.bin", {}, "\"vc\"", true});
    // The first argument is the source the worker failed on, or -1 when there is none. With all
    // loads equal, the lowest index wins.
    EXPECT_EQ(0, sources.Pick(-1, {0, 0, 0}));
    EXPECT_EQ(1, sources.Pick(-1, {1, 0, 1})) << "the fewest connections";
    // Source 1 has the fewest connections but speaks FTP while the failed source 0 spoke HTTP, and
    // source 0 itself is excluded, so only 2 is left.
    EXPECT_EQ(2, sources.Pick(0, {1, 0, 1})) << "not the FTP one for an HTTP worker";

    // The warning names the dropped source's host and the code it was dropped for.
    const std::string warning = sources.Drop(0, -10606);
    EXPECT_NE(std::string::npos, warning.find("a.example")) << warning;
    EXPECT_NE(std::string::npos, warning.find("-10606")) << warning;
    EXPECT_EQ("", sources.Drop(0, -10606)) << "reported once";
    // Source 0 has zero connections and would win on load, so getting 2 shows the drop is kept.
    EXPECT_EQ(2, sources.Pick(-1, {0, 6, 5})) << "a dropped source gets no connection";
    // Source 0 is dropped and source 2 is the one that failed; the only other source speaks FTP,
    // so nothing fits.
    EXPECT_EQ(-1, sources.Pick(2, {0, 0, 1})) << "no live HTTP source is left";

    CInfo job;
    // Aiming copies the source's URL, its index and its validator into the job.
    sources.AimAt(job, 2);
    EXPECT_EQ("http://c.example/f.bin", job.GetUrl());
    EXPECT_EQ(2, job.GetSource());
    EXPECT_TRUE(job.HasSourceValidator());
    EXPECT_EQ("\"vc\"", job.GetSourceValidator());
}

// With a single source the job gets the URL but no per-source validator.
TEST(SourceSetTest, OneSourceLeavesTheValidatorToTheHeader) {
    CSourceSet sources;
    sources.Add({"http://a.example/f.bin", {}, "\"va\"", true});
    CInfo job;
    sources.AimAt(job, 0);
    EXPECT_EQ("http://a.example/f.bin", job.GetUrl());
    EXPECT_FALSE(job.HasSourceValidator());
}

}  // namespace
}  // namespace downloader
