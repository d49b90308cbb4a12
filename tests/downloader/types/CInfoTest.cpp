#include <gtest/gtest.h>

#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CInfo.h"
#include "downloader/types/CState.h"

namespace downloader {
namespace {

// A queued Start carries a copy of the job: the task may go on editing its
// own job (the next worker's URL and headers) while the worker's thread
// reads the queued one, yet both see the one configuration and segment.
TEST(CInfoTest, AQueuedJobKeepsItsTextButSharesConfigurationAndSegment) {
    Poco::SharedPtr<CConfig> config(new CConfig());
    alignas(8) char record[24] = {};
    SegmentPtr segment(new CFileSegmentInfo(boost::weak_ptr<CFileSegmentHeader>(), 0, record));
    CInfo job;
    job.SetConfig(config);
    job.SetSegment(segment);
    job.SetUrl("http://h/a");
    job.SetHeaders({{"Cookie", "a=1"}});

    CState state;
    state.PostStart(job);
    job.SetUrl("http://h/b");
    job.SetHeaders({{"Cookie", "b=2"}});
    config->SetRetryCount(7);
    segment->SetCurrent(42);

    const ChangeStateRequestPtr request = state.TryTake(-1);
    ASSERT_FALSE(request.isNull());
    const Poco::SharedPtr<CInfo> queued = request->GetJob();
    ASSERT_FALSE(queued.isNull());
    EXPECT_EQ(queued->GetUrl(), "http://h/a");
    EXPECT_EQ(queued->GetHeaders().at("Cookie"), "a=1");
    EXPECT_EQ(queued->GetConfig()->GetRetryCount(), 7);
    EXPECT_EQ(queued->GetSegment()->GetCurrent(), 42);
}

}  // namespace
}  // namespace downloader
