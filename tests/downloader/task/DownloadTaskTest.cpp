#include <Poco/File.h>
#include <gtest/gtest.h>

#include <vector>

#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/task/DownloadState.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

struct StateCase {
    std::vector<int32_t> states;
    int32_t overall;
};

class OverallStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(OverallStateTest, SummarisesTheWorkers) {
    EXPECT_EQ(CDownloadTask::OverallState(GetParam().states), GetParam().overall);
}

INSTANTIATE_TEST_SUITE_P(Table, OverallStateTest,
                         ::testing::ValuesIn(std::vector<StateCase>{
                             {{}, Stopped},
                             {{Completed, Forbidden, Failed}, Failed},
                             {{Completed, Forbidden}, Forbidden},
                             {{Completed, Stopped}, Stopped},
                             {{Completed, Completed}, Completed},
                             {{Failed, Downloading, Connecting}, Downloading},
                             {{Completed, Connecting, Failed}, Connecting},
                             {{Stopped, Forbidden, Failed}, Failed},
                             {{Forbidden, Stopped}, Stopped},
                         }));

TEST(DownloadTaskStartTest, ACapitalSchemePlansButGetsNoWorker) {
    testsupport::HttpPeer peer;
    peer.Set("/f.bin", testsupport::HttpPeer::Rule::File(std::string(1000, 'x')));
    testsupport::TempDir folder;
    std::string url = peer.Url("/f.bin");
    url.replace(0, 4, "HTTP");

    CDownloadTask task(url, folder.Path(), 0, false);
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetConnectionCount(2);
    task.SetConfig(config);
    EXPECT_EQ(task.Start(), common::kUnsupportedProtocol);
    EXPECT_EQ(task.GetState(), Stopped);
    // The planner ran: the probe reached the server and the files exist.
    EXPECT_FALSE(peer.Requests().empty());
    EXPECT_TRUE(Poco::File(folder.File("f.bin.qvsegment_0")).exists());
}

TEST(DownloadTaskStartTest, APlanningFailureIsStartsResult) {
    testsupport::HttpPeer peer;
    peer.Set("/missing", testsupport::HttpPeer::Rule::Status(404));
    testsupport::TempDir folder;
    CDownloadTask task(peer.Url("/missing"), folder.Path(), 0, false);
    task.SetConfig(new CConfig);
    EXPECT_EQ(task.Start(), common::HttpStatusCode(404));
    EXPECT_EQ(task.GetDownloadedSize(), 0);
}

}  // namespace
}  // namespace downloader
