// A job is fetched only when it names a URL, a target file and a start
// offset that is not negative.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <string>
#include <vector>

#include "SegmentFile.h"
#include "common/ResultCodes.h"
#include "downloader/workers/WorkerJob.h"

namespace workertest {
namespace {

using downloader::SegmentPtr;

struct JobCase {
    const char* name;
    std::string url;
    // The job's segment, from a file of two segments.
    std::function<SegmentPtr(const SegmentFile&)> segment;
    std::string message;  // empty: the job is valid
};

class ValidateJobTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(ValidateJobTest, NamesWhatTheJobLacks) {
    const JobCase& c = GetParam();
    SegmentFile file(10000, 2, true);
    downloader::CInfo job;
    job.SetUrl(c.url);
    job.SetSegment(c.segment(file));
    common::CResult result("Validate");
    downloader::ValidateJob(job, result);
    if (c.message.empty()) {
        EXPECT_EQ(0, result.GetCode());
        return;
    }
    EXPECT_EQ(common::kMissingJobData, result.GetCode());
    EXPECT_EQ(c.message, result.GetResultItem()->GetMessage());
}

// A record (start, end and position 0) that no segment file owns.
char orphanRecord[24] = {};

INSTANTIATE_TEST_SUITE_P(
    Jobs, ValidateJobTest,
    ::testing::ValuesIn(std::vector<JobCase>{
        {"Whole", "http://h/f.bin", [](const SegmentFile& f) { return f.Segment(1); }, ""},
        {"NoUrl", "", [](const SegmentFile& f) { return f.Segment(1); },
         "Failed to get download Url from INFO"},
        {"NoSegment", "http://h/f.bin", [](const SegmentFile&) { return SegmentPtr(); },
         "Failed to get Part File Name from FilePart"},
        {"NoTargetFile", "http://h/f.bin",
         [](const SegmentFile&) {
             return boost::make_shared<downloader::CFileSegmentInfo>(
                 boost::weak_ptr<downloader::CFileSegmentHeader>(), 0, orphanRecord);
         },
         "Failed to get Part File Name from FilePart"},
        {"NegativeStart", "http://h/f.bin",
         [](const SegmentFile& f) {
             SegmentPtr segment = f.Segment(1);
             segment->SetStart(-1);
             return segment;
         },
         "Failed to get Start Offset from FilePart"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace workertest
