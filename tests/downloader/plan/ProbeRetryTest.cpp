#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/plan/CFileManager.h"
#include "support/HttpPeer.h"

namespace downloader {
namespace {

using Rule = testsupport::HttpPeer::Rule;

using Fault = testsupport::HttpPeer::Fault;

struct ProbeCase {
    const char* name;
    std::vector<Fault> faults;  // in order, before the clean file
    int32_t code;
    size_t requests;
};

class ProbeRetryTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    testsupport::HttpPeer peer_;
};

// The probe of "f.bin" (10 bytes) with four attempts 2 ms apart.
TEST_P(ProbeRetryTest, PassingFaultsAreAskedAgainOthersEndThePlan) {
    peer_.AddFaults("/f.bin", Rule::File("0123456789"), GetParam().faults);
    Poco::SharedPtr<CConfig> config(new CConfig());
    config->SetRetryCount(4);
    config->SetRetryInterval(2);
    CFileManager manager;
    manager.SetConfig(config);
    std::string url = peer_.Url("/f.bin");
    RequestHeaders headers;
    const ProbeResult result = manager.ProbeRemoteFile(url, headers);
    EXPECT_EQ(result.code, GetParam().code);
    EXPECT_EQ(peer_.Requests().size(), GetParam().requests);
    if (GetParam().code == 0) {
        EXPECT_EQ(result.size, 10);
        EXPECT_TRUE(result.rangeSupported);
    }
}

Fault StatusFault(int status, int times) {
    return {[status](Rule& r) {
                r.status = status;
                r.body = "";
                r.Header("Retry-After", "0");
            },
            times};
}

// An HTTP probe that meets a refusal (4xx) asks once more without a Range at
// once: two requests for that attempt.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeRetryTest,
    ::testing::ValuesIn(std::vector<ProbeCase>{
        {"ServerError", {StatusFault(500, 2)}, 0, 3},
        {"Unavailable", {StatusFault(503, 3)}, 0, 4},
        {"TooManyRequests", {StatusFault(429, 2)}, 0, 3},
        {"ShiftedRange", {Fault{[](Rule& r) { r.rangeShift = 1; }, 1}}, 0, 2},
        {"UnreadableLength", {Fault{[](Rule& r) { r.contentLength = "12abc"; }, 1}}, 0, 2},
        {"AlwaysUnavailable", {StatusFault(503, 0)}, common::HttpStatusCode(503), 4},
        {"AlwaysUnreadableLength",
         {Fault{[](Rule& r) { r.contentLength = "12abc"; }, 0}},
         common::kBadContentLength,
         4},
        {"NegativeLength",
         {Fault{[](Rule& r) { r.contentLength = "-10"; }, 0}},
         common::kBadContentLength,
         4},
        {"ConflictingLengths",
         {Fault{[](Rule& r) { r.Header("Content-Length", "3"); }, 0}},
         common::kBadContentLength,
         4},
        // GET with Range, HEAD with Range, GET: a missing file is not asked again.
        {"NotFound", {StatusFault(404, 0)}, common::HttpStatusCode(404), 3},
        {"Forbidden", {StatusFault(403, 0)}, common::HttpStatusCode(403), 2},
    }),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace downloader
