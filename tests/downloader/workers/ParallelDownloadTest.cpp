/*
 * Runs ten HTTP workers against an nginx server, each filling one of ten segments of a 100 MiB
 * file, once without and once with a per-connection rate limit. The test waits until all ten
 * report Completed and no attempt failed. It then checks that each worker received exactly its
 * segment's length and that each segment reached its end. Finally, the written file must match the
 * served body in size and SHA-256.
 */
#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include "WorkerTest.h"
#include "downloader/workers/CHttpDownloader.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

namespace workertest {
namespace {

using Kind = RecordingListener::Event::Kind;

// 100 MiB over ten workers gives each segment about 10 MiB.
constexpr int64_t kSize = 100 * 1024 * 1024;
constexpr int32_t kWorkers = 10;

// Comparing hex digests keeps a failure message short instead of printing 100 MiB of bytes.
std::string Sha256(const std::string& bytes) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    return Poco::DigestEngine::digestToHex(engine.digest());
}

struct ParallelCase {
    const char* name;
    int64_t rateLimit;  // bytes per second per connection; 0: none
};

class ParallelDownloadTest : public WorkerTest,
                             public ::testing::WithParamInterface<ParallelCase> {};

TEST_P(ParallelDownloadTest, TenWorkersFillOneSegmentFileByteForByte) {
    testsupport::TempDir site;
    const std::string body = Pattern(static_cast<size_t>(kSize), 3);
    testsupport::WriteFile(site.File("setup.bin"), body);
    testsupport::Nginx::Options options;
    options.rateLimit = GetParam().rateLimit;
    testsupport::Nginx nginx(site.Path(), options);

    MakeFile(kSize, kWorkers, true);
    for (int32_t i = 0; i < kWorkers; ++i) {
        // The third argument assigns segment i to worker i, which the per-worker checks below rely
        // on.
        Launch(new downloader::CHttpDownloader(), nginx.Url("/setup.bin"), i);
    }
    // One listener receives the events of all workers, so it waits for ten Completed states.
    ASSERT_TRUE(listener_.WaitForState(downloader::DownloadState::Completed, 60000, kWorkers));
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 0);
    for (int32_t i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(workers_[static_cast<size_t>(i)]->GetProgress()->GetReceived(),
                  file_->Segment(i)->GetEnd() - file_->Segment(i)->GetStart());
    }
    const std::string written = file_->FinishAndRead();
    for (int32_t i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(file_->Segment(i)->GetCurrent(), file_->Segment(i)->GetEnd()) << i;
    }
    ASSERT_EQ(written.size(), body.size());
    EXPECT_EQ(Sha256(written), Sha256(body));
}

// At 6 MiB/s per connection, each segment of about 10 MiB takes roughly 1.7 s, well within the 60
// s wait.
INSTANTIATE_TEST_SUITE_P(Nginx, ParallelDownloadTest,
                         ::testing::ValuesIn(std::vector<ParallelCase>{
                             {"Unlimited", 0},
                             {"RateLimited", 6 * 1024 * 1024},
                         }),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace workertest
