/*
 * Tests the FTP probe CFtpServerFile against a real test FTP server: Open logs in, asks for the
 * file's size and name, and checks restart support. Failures come back as result codes, with a
 * message that also reaches the captured log. Most tests share one server whose folder holds a 1
 * MiB file and files whose SIZE replies contain 550. Tests that need server options (REST replies,
 * endless or long replies) start their own server through ServerOfSmallFile. Other cases cover
 * login forms, a refused connection, URLs with control characters that are refused before any
 * connection, and a silent server that runs into the time-out.
 */
#include <Poco/Net/ServerSocket.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/ResultCodes.h"
#include "downloader/probes/CFtpServerFile.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace {

using downloader::CConfig;
using downloader::CFtpServerFile;
using downloader::RequestHeaders;
using probetest::LogCapture;
using testsupport::FtpServer;

// 1048576 = 1024 * 1024 bytes.
constexpr int64_t kFileSize = 1048576;
// Sizes whose SIZE reply holds "550" ("213 5500"), a file-not-found code.
constexpr int64_t kReplySizes[] = {550, 5500, 1550};

// A server of its own, with options, for a 3-byte file "a.bin" in root.
std::unique_ptr<FtpServer> ServerOfSmallFile(const testsupport::TempDir& root,
                                             const FtpServer::Options& options) {
    // The file is written before the server starts, and each call overwrites a.bin in the root it
    // is given.
    testsupport::WriteFile(root.File("a.bin"), "abc");
    return std::make_unique<FtpServer>(root.Path(), options);
}

// One real FTP server for the suite, serving a folder with one file.
class FtpProbeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir;
        testsupport::WriteFile(root_->File("setup.bin"), std::string(kFileSize, 'x'));
        // Each file is named "s" plus its size and holds that many bytes, e.g. "s5500" with 5500
        // bytes; FtpSizeReplyTest opens them by these names.
        for (const int64_t size : kReplySizes) {
            testsupport::WriteFile(root_->File("s" + std::to_string(size)),
                                   std::string(static_cast<size_t>(size), 's'));
        }
        server_ = new FtpServer(root_->Path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete root_;
    }

    int32_t Open(const std::string& url) {
        // Every call replaces probe_, so the previous probe's reference is released. The Cookie
        // header is there to check that GetHeaders returns the headers given.
        probe_ = new CFtpServerFile(url, {{"Cookie", "kept=1"}}, config_);
        return probe_->Open();
    }

    static testsupport::TempDir* root_;
    static FtpServer* server_;
    Poco::SharedPtr<CConfig> config_ = new CConfig;
    Poco::SharedPtr<CFtpServerFile> probe_;
};

testsupport::TempDir* FtpProbeTest::root_ = nullptr;
FtpServer* FtpProbeTest::server_ = nullptr;

struct LoginCase {
    std::string label;
    std::string userInfo;  // "{user}", "{password}" and "{guest}" are replaced
    int32_t result;
};

class FtpLoginTest : public FtpProbeTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(FtpLoginTest, LogsInWithTheUrlsCredentials) {
    std::string userInfo = GetParam().userInfo;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{user}", server_->User()},
             {"{password}", server_->Password()},
             {"{guest}", FtpServer::PasswordlessUser()}}) {
        // Only the first occurrence of each placeholder is replaced, which is enough for these
        // cases: "{user}:{password}@" becomes the server's user and password.
        const auto at = userInfo.find(key);
        if (at != std::string::npos) {
            userInfo.replace(at, key.size(), value);
        }
    }
    LogCapture log;
    EXPECT_EQ(GetParam().result, Open(server_->Url("/setup.bin", userInfo)));
    if (GetParam().result == common::kSuccess) {
        EXPECT_EQ(kFileSize, probe_->GetFileSize());
    } else {
        // The refusal message starts with this prefix and goes on with the server's reply;
        // rfind(refused, 0) == 0 tests for the prefix only.
        const std::string refused =
            "FTP login refused by 127.0.0.1:" + std::to_string(server_->Port()) + ": ";
        EXPECT_TRUE(log.HasError(refused));
        EXPECT_EQ(probe_->GetErrorMessage().rfind(refused, 0), 0u) << probe_->GetErrorMessage();
        EXPECT_EQ(-1, probe_->GetFileSize());
    }
}

// An empty user info logs in anonymously. "{guest}@" logs in with an empty password, while
// "{user}@" is refused because that user needs one.
INSTANTIATE_TEST_SUITE_P(Forms, FtpLoginTest,
                         ::testing::ValuesIn(std::vector<LoginCase>{
                             {"Anonymous", "", common::kSuccess},
                             {"UserAndPassword", "{user}:{password}@", common::kSuccess},
                             {"UserOnlyLogsInWithEmptyPassword", "{guest}@", common::kSuccess},
                             {"UserOnlyWhoNeedsAPassword", "{user}@", common::kLoginFailed},
                             {"WrongPassword", "{user}:wrong@", common::kLoginFailed},
                             {"UnknownUser", "nobody:x@", common::kLoginFailed},
                         }),
                         [](const auto& info) { return info.param.label; });

// A successful Open gives the full size, the last path segment as the name, and restart support.
// The headers and URL come back as given.
TEST_F(FtpProbeTest, SizeNameAndRestartSupport) {
    EXPECT_EQ(0, Open(server_->Url("/setup.bin")));
    EXPECT_EQ(kFileSize, probe_->GetFileSize());
    EXPECT_EQ("setup.bin", probe_->GetFileName());
    EXPECT_TRUE(probe_->IsRangeSupported());
    EXPECT_EQ(0, probe_->GetStatus());
    EXPECT_EQ(server_->Url("/setup.bin"), probe_->GetUrl());
    EXPECT_EQ("kept=1", probe_->GetHeaders()["Cookie"]);
}

TEST_F(FtpProbeTest, MissingFileIsNotFound) {
    LogCapture log;
    // On a 550 reply the size stays -1 and the name empty, and the message starts with the URL
    // followed by the reply's code.
    EXPECT_EQ(common::kFtpFileNotFound, Open(server_->Url("/missing.bin")));
    EXPECT_EQ(-1, probe_->GetFileSize());
    EXPECT_EQ("", probe_->GetFileName());
    const std::string missing = "FTP file not found: " + server_->Url("/missing.bin") + ": 550 ";
    EXPECT_TRUE(log.HasError(missing));
    EXPECT_EQ(probe_->GetErrorMessage().rfind(missing, 0), 0u) << probe_->GetErrorMessage();
}

class FtpSizeReplyTest : public FtpProbeTest, public ::testing::WithParamInterface<int64_t> {};

// The reply's code says whether the file was found, not digits in its text.
TEST_P(FtpSizeReplyTest, TheSizeIsTheNumberAfterTheCode) {
    const std::string name = "s" + std::to_string(GetParam());
    // For Size5500 the reply reads "213 5500": the probe must take 5500 as the size and not read
    // the embedded 550 as not found.
    EXPECT_EQ(0, Open(server_->Url("/" + name)));
    EXPECT_EQ(GetParam(), probe_->GetFileSize());
    EXPECT_EQ(name, probe_->GetFileName());
}

INSTANTIATE_TEST_SUITE_P(Sizes, FtpSizeReplyTest, ::testing::ValuesIn(kReplySizes),
                         [](const auto& info) { return "Size" + std::to_string(info.param); });

TEST_F(FtpProbeTest, NoServerIsAnError) {
    // Binding port 0 takes a free port, and closing it leaves nothing listening there, so the
    // connect is refused. That failure comes back as kHttpError with exactly this message.
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string port = std::to_string(closed.address().port());
    const std::string url = "ftp://127.0.0.1:" + port + "/f";
    closed.close();
    LogCapture log;
    EXPECT_EQ(common::kHttpError, Open(url));
    const std::string refused = "cannot connect to 127.0.0.1:" + port + ": connection refused";
    EXPECT_EQ(probe_->GetErrorMessage(), refused);
    EXPECT_TRUE(log.HasError(refused));
}

struct RestCase {
    const char* name;
    bool restSupported;
    std::string restReply;  // empty: the server's own
    bool rangeSupported;
};

class FtpProbeRestTest : public ::testing::TestWithParam<RestCase> {};

// Restart support is the reply's code, whatever words follow it.
TEST_P(FtpProbeRestTest, RangeSupportFollowsTheReplyCode) {
    testsupport::TempDir root;
    FtpServer::Options options;
    options.restSupported = GetParam().restSupported;
    options.restReply = GetParam().restReply;
    // Each case gets its own server, because REST support and the REST reply are options fixed
    // when the server is built.
    const auto server = ServerOfSmallFile(root, options);
    CFtpServerFile probe(server->Url("/a.bin"), RequestHeaders(), new CConfig);
    EXPECT_EQ(0, probe.Open());
    EXPECT_EQ(3, probe.GetFileSize());
    EXPECT_EQ(GetParam().rangeSupported, probe.IsRangeSupported());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpProbeRestTest,
    ::testing::ValuesIn(std::vector<RestCase>{
        {"Restarting", true, "", true},
        {"NotImplemented", false, "", false},
        {"AcceptedNamingRetrieve", true,
         "350 Restarting at 1. Send STORE or RETRIEVE to initiate transfer", true},
        {"RefusedNamingRetr", true, "554 Restart not allowed before RETR", false},
    }),
    [](const ::testing::TestParamInfo<RestCase>& info) { return std::string(info.param.name); });

struct NameCase {
    std::string url;
    std::string name;
};

class FtpNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FtpNameTest, NamesTheFileAfterTheUrl) {
    CFtpServerFile probe(GetParam().url, RequestHeaders(), new CConfig);
    EXPECT_EQ(0, probe.NameFromUrl(GetParam().url));
    EXPECT_EQ(GetParam().name, probe.GetFileName());
}

INSTANTIATE_TEST_SUITE_P(Urls, FtpNameTest,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"ftp://h/pub/setup.bin", "setup.bin"},
                             {"ftp://h/pub/", "Unknown"},
                             {"ftp://u:p@h/a/b.zip?x=1", "b.zip"},
                         }));

// A URL that decodes to a control character is refused before any
// connection: the listening socket below never gets one.
struct UnsafeCase {
    std::string label;
    std::string userInfo;
    std::string path;
};

class FtpUnsafeUrlTest : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(FtpUnsafeUrlTest, IsRefusedBeforeAnythingIsSent) {
    // The listener never accepts. A zero-time poll for reading shows whether a connection waits in
    // its queue, so false means the probe never connected.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string url = "ftp://" + GetParam().userInfo +
                            "127.0.0.1:" + std::to_string(listener.address().port()) +
                            GetParam().path;
    LogCapture log;
    CFtpServerFile probe(url, RequestHeaders(), new CConfig);
    EXPECT_EQ(common::kUnsafeUrl, probe.Open());
    EXPECT_TRUE(log.HasError("URL with control characters refused: "));
    // The user cases carry the password "s3cret", and the refusal must not write it to the log.
    EXPECT_FALSE(log.Contains("s3cret"));
    EXPECT_FALSE(listener.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ));
}

// The cases cover CR LF (%0D%0A) and LF, both encoded and raw, NUL (%00) and DEL (%7F), in the
// path, the user and the password.
INSTANTIATE_TEST_SUITE_P(Urls, FtpUnsafeUrlTest,
                         ::testing::ValuesIn(std::vector<UnsafeCase>{
                             {"EncodedLineBreakInPath", "", "/a.bin%0D%0ADELE%20a.bin"},
                             {"EncodedLineFeedInPath", "", "/a%0A.bin"},
                             {"RawLineBreakInPath", "", "/a.bin\r\nDELE a.bin"},
                             {"NulInPath", "", "/a%00.bin"},
                             {"DeleteCharacterInPath", "", "/a%7F.bin"},
                             {"LineBreakInUser", "ann%0D%0AQUIT:s3cret@", "/a.bin"},
                             {"LineBreakInPassword", "ann:s3cret%0D%0ADELE%20x@", "/a.bin"},
                             {"RawLineBreakInPassword", "ann:s3cret\nDELE x@", "/a.bin"},
                         }),
                         [](const auto& info) { return info.param.label; });

}  // namespace

namespace {

// A server that accepts connections (the kernel completes them) and never
// says a word: the probe gives up after the configured time-out.
TEST(FtpProbeTimeoutTest, ASilentServerEndsTheProbeAfterTheConfiguredTimeout) {
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::SharedPtr<CConfig> config = new CConfig;
    // The elapsed times below are in microseconds: at least 250000 (0.25 s, a little under the 300
    // set here) and below TimeBound(3000000).
    config->SetTimeout(300);
    CFtpServerFile probe("ftp://127.0.0.1:" + std::to_string(silent.address().port()) + "/f.bin",
                         {}, config);
    const Poco::Timestamp start;
    EXPECT_EQ(probe.Open(), common::kHttpError);
    EXPECT_LT(start.elapsed(), testsupport::TimeBound(3000000));
    EXPECT_GE(start.elapsed(), 250000);
}

}  // namespace

namespace {

struct ReplyCase {
    const char* name;
    std::string endlessReply;  // FtpServer::Options::endlessReply
    std::string why;           // in the failure's message
};

class FtpEndlessReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// A reply that never ends is cut at its bound: the probe fails with its own
// code and says what the server sent, instead of gathering it for ever.
TEST_P(FtpEndlessReplyTest, FailsAtTheBound) {
    testsupport::TempDir root;
    FtpServer::Options options;
    options.endlessReply = GetParam().endlessReply;
    const auto server = ServerOfSmallFile(root, options);
    CFtpServerFile probe(server->Url("/a.bin"), RequestHeaders(), new CConfig);
    LogCapture log;

    // Open runs on its own thread so the test can stop waiting. If no result arrives within the
    // bound, Wake ends the read so that result.get() cannot block, and the test records the
    // failure.
    std::future<int32_t> result = std::async(std::launch::async, [&probe] { return probe.Open(); });
    if (result.wait_for(std::chrono::microseconds(testsupport::TimeBound(20000000))) !=
        std::future_status::ready) {
        probe.Wake();
        ADD_FAILURE() << "the probe still read the reply";
    }
    EXPECT_EQ(common::kFtpReplyTooLong, result.get());
    const std::string failed =
        "connection to 127.0.0.1:" + std::to_string(server->Port()) + " failed: ";
    EXPECT_EQ(probe.GetErrorMessage().rfind(failed, 0), 0u) << probe.GetErrorMessage();
    EXPECT_NE(probe.GetErrorMessage().find(GetParam().why), std::string::npos)
        << probe.GetErrorMessage();
}

// Endless welcome lines and endless SIZE reply lines exceed the 307200-byte (300 * 1024) bound on
// a whole reply. A single endless welcome line exceeds the 4096-byte bound on one line first.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpEndlessReplyTest,
    ::testing::ValuesIn(std::vector<ReplyCase>{
        {"WelcomeLines", "welcome-lines", "more than 307200 bytes in one reply"},
        {"OneWelcomeLine", "welcome-line", "a reply line of more than 4096 bytes"},
        {"SizeReplyLines", "size-lines", "more than 307200 bytes in one reply"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A long reply below the bound is read as any other.
TEST(FtpLongReplyTest, AWelcomeBelowTheBoundIsRead) {
    testsupport::TempDir root;
    FtpServer::Options options;
    // 200 * 1024 = 204800 bytes, below the 307200-byte bound on a whole reply that
    // FtpEndlessReplyTest hits.
    options.bannerBytes = 200 * 1024;
    const auto server = ServerOfSmallFile(root, options);
    CFtpServerFile probe(server->Url("/a.bin"), RequestHeaders(), new CConfig);
    EXPECT_EQ(0, probe.Open());
    EXPECT_EQ(3, probe.GetFileSize());
}

}  // namespace
