#include "downloader/net/FailureText.h"

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using downloader::HttpStatusFailure;
using downloader::NetworkFailure;
using downloader::ServerWords;

struct NetworkCase {
    const char* name;
    std::function<std::shared_ptr<Poco::Exception>()> make;
    std::string expected;
};

class NetworkFailureTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkFailureTest, NamesTheServerAndTheReason) {
    EXPECT_EQ(NetworkFailure("files.example", 8080, *GetParam().make()), GetParam().expected);
}

template <typename E, typename... Args>
std::function<std::shared_ptr<Poco::Exception>()> Make(Args... args) {
    return [=] { return std::make_shared<E>(args...); };
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, NetworkFailureTest,
    ::testing::ValuesIn(std::vector<NetworkCase>{
        {"Refused", Make<Poco::Net::ConnectionRefusedException>("10.0.0.1:8080"),
         "cannot connect to files.example:8080: connection refused"},
        {"HostNotFound", Make<Poco::Net::HostNotFoundException>("files.example"),
         "cannot connect to files.example:8080: host not found"},
        {"NoAddress", Make<Poco::Net::NoAddressFoundException>("files.example"),
         "cannot connect to files.example:8080: host not found"},
        {"ConnectTimedOut", Make<Poco::TimeoutException>("connect timed out", "10.0.0.1:8080"),
         "cannot connect to files.example:8080: timed out"},
        {"ReadTimedOut", Make<Poco::TimeoutException>(),
         "no answer from files.example:8080: timed out"},
        {"TooSlow", Make<Poco::TimeoutException>("slower than 1 bytes/s for 30 s"),
         "no answer from files.example:8080: timed out: slower than 1 bytes/s for 30 s"},
        {"Reset", Make<Poco::Net::ConnectionResetException>(),
         "connection to files.example:8080 failed: connection reset"},
        {"FtpReply", Make<Poco::Net::FTPException>("Login denied", "530 Login incorrect.", 530),
         "connection to files.example:8080 failed: Login denied: 530 Login incorrect."},
        {"Other", Make<Poco::Net::NetException>("Network is unreachable"),
         "connection to files.example:8080 failed: Net Exception: Network is unreachable"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    int status;
    std::string reason;
    std::string url;
    std::string expected;
};

class HttpStatusFailureTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusFailureTest, NamesStatusReasonAndUrlWithoutPassword) {
    EXPECT_EQ(HttpStatusFailure(GetParam().status, GetParam().reason, GetParam().url),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpStatusFailureTest,
    ::testing::ValuesIn(std::vector<StatusCase>{
        {404, "Not Found", "http://h/f", "HTTP 404 Not Found from http://h/f"},
        // No reason from the server: the status's usual one.
        {503, "", "http://h:81/f", "HTTP 503 Service Unavailable from http://h:81/f"},
        {500, "Oops", "http://u:p%40ss@h/f", "HTTP 500 Oops from http://u:****@h/f"},
        // A server's words are one printable line.
        {418, "Tea\r\nX-Injected: 1\x01", "http://h/f",
         "HTTP 418 Tea X-Injected: 1? from http://h/f"},
    }));

TEST(ServerWordsTest, AreCutToOneBoundedLine) {
    EXPECT_EQ(ServerWords("550 No such file.\r\n"), "550 No such file.");
    const std::string cut = ServerWords(std::string(1000, 'a'));
    EXPECT_EQ(cut, std::string(200, 'a') + "...");
    EXPECT_EQ(ServerWords("a\x7f\xff"
                          "b"),
              "a??b");
}

}  // namespace
