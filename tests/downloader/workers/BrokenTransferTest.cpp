// A broken transfer is told without the URL's password, with the reason the
// connection gave (the connection closed early without one); a body whose
// framing cannot be read is a bad answer, any other failed read a broken
// connection.

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/workers/BrokenTransfer.h"

namespace downloader {
namespace {

TEST(BrokenTransferTextTest, HidesThePasswordAndSaysWhy) {
    const std::string text = BrokenTransferText("ftp://user:secret@h/f.bin", "timed out");
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_EQ(0u, text.find("transfer from ftp://user")) << text;
    EXPECT_EQ(text.size() - std::string(" broke: timed out").size(), text.find(" broke: timed out"))
        << text;
    EXPECT_EQ("transfer from http://h/f.bin broke: the connection closed early",
              BrokenTransferText("http://h/f.bin", ""));
}

struct FailureCase {
    const char* name;
    std::shared_ptr<Poco::Exception> failure;
    int32_t code;
    std::string reason;
};

class ReadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailureTest, ClassifiesTheFailedRead) {
    const FailureCase& c = GetParam();
    const ReadFailure failure = ReadFailureOf(*c.failure);
    EXPECT_EQ(c.code, failure.code);
    EXPECT_EQ(c.reason, failure.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReadFailureTest,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"BadFraming", std::make_shared<Poco::DataFormatException>("bad chunk size"),
         common::kBadContentLength, "bad chunk size"},
        {"CutBody", std::make_shared<Poco::Net::MessageException>("body ended after 10 bytes"),
         common::kConnectionBroken, "body ended after 10 bytes"},
        {"Reset", std::make_shared<Poco::Net::ConnectionResetException>("peer"),
         common::kConnectionBroken, "Connection reset by peer: peer"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace downloader
