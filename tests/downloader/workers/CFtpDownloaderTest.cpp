/*
 * These tests run CFtpDownloader against a local FtpServer that serves a temporary directory,
 * whose f.bin holds a 30000-byte patterned body. They check logins with the URL's credentials,
 * resuming with REST, servers that refuse REST, retried failures, URLs carrying control
 * characters, and a server that never speaks. Resumed cases fill segment 0's recorded part with
 * 'X' bytes, so the output shows which bytes were fetched again. Failures are read from the
 * listener's counts and from log lines captured by CaptureLog.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "WorkerTest.h"
#include "common/ResultCodes.h"
#include "downloader/workers/CFtpDownloader.h"
#include "support/FtpServer.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace workertest {
namespace {

using downloader::CFtpDownloader;
using downloader::DownloaderPtr;
using Kind = RecordingListener::Event::Kind;

// Size of the served file and of every file the tests make.
constexpr int64_t kSize = 30000;

class FtpWorkerTest : public WorkerTest {
  protected:
    // The body is written into root_ before any server is made, so each FtpServer started on root_
    // serves it as /f.bin.
    FtpWorkerTest() : body_(Pattern(kSize, 7)) {
        testsupport::WriteFile(root_.File("f.bin"), body_);
    }

    // Segment 0 of a one-segment file holds `done` bytes of 'X' (not the body).
    void MakeResumedFile(bool resumable, int64_t done) {
        // The segment records done bytes as already received, and those bytes are 'X' on disk.
        // With resumable false, the file is made as one that may not be resumed.
        MakeFile(kSize, 1, resumable);
        file_->WriteAt(0, std::string(static_cast<size_t>(done), 'X'));
        file_->Segment(0)->SetCurrent(done);
    }

    testsupport::TempDir root_;
    const std::string body_;
};

// Credentials placed in the URL, and whether the test server lets them log in.
struct LoginCase {
    const char* name;
    // The "user:password@" or "user@" prefix for the URL; empty means anonymous.
    std::string userInfo;  // in the URL
    bool accepted;
};

class FtpLoginTest : public FtpWorkerTest, public ::testing::WithParamInterface<LoginCase> {};

// Accepted logins must fetch the whole body. Refused ones fail the worker and log the 530 refusal
// and the error code -10501 exactly once each.
TEST_P(FtpLoginTest, LogsInWithTheUrlsCredentials) {
    // Users: "tester" with "secret", "guest" with an empty password, anonymous.
    testsupport::FtpServer server(root_.Path());
    MakeFile(kSize, 1, true);
    CapturedLog& log = CaptureLog();
    // The server's Url helper puts userInfo in front of the host.
    DownloaderPtr worker = Launch(new CFtpDownloader(), server.Url("/f.bin", GetParam().userInfo));
    if (GetParam().accepted) {
        ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
        EXPECT_TRUE(file_->FinishAndRead() == body_);
    } else {
        ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
        EXPECT_EQ(worker->GetState(), downloader::DownloadState::Failed);
        const auto refused =
            log.StartingWith("FTP login refused by 127.0.0.1:" + std::to_string(server.Port()) +
                             ": Login denied: 530 ");
        EXPECT_EQ(refused.size(), 1u) << ::testing::PrintToString(log.Lines());
        EXPECT_EQ(log.Containing("Error: -10501").size(), 1u);
    }
}

// The password must match exactly: a wrong one and a missing one are both refused, while a user
// whose password is empty and anonymous access both succeed.
INSTANTIATE_TEST_SUITE_P(Forms, FtpLoginTest,
                         ::testing::ValuesIn(std::vector<LoginCase>{
                             {"UserAndPassword", "tester:secret@", true},
                             {"WrongPassword", "tester:wrong@", false},
                             {"UserWithEmptyPassword", "guest@", true},
                             {"UserWithoutItsPassword", "tester@", false},
                             {"Anonymous", "", true},
                         }),
                         [](const ::testing::TestParamInfo<LoginCase>& info) {
                             return info.param.name;
                         });

// With 5000 bytes recorded, the restart point is 5000 less a 1000-byte overlap, which is 4000. The
// first 4000 'X' bytes stay untouched and everything from byte 4000 matches the body.
TEST_F(FtpWorkerTest, ResumesWithRestAtTheRecordedPositionLessTheOverlap) {
    testsupport::FtpServer server(root_.Path());
    MakeResumedFile(true, 5000);
    Launch(new CFtpDownloader(), server.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    const std::string written = file_->FinishAndRead();
    // Bytes before the restart point were not fetched again.
    EXPECT_EQ(written.substr(0, 4000), std::string(4000, 'X'));
    EXPECT_TRUE(written.substr(4000) == body_.substr(4000));
}

// A file that may not resume is fetched from byte zero, so the body overwrites every 'X'.
TEST_F(FtpWorkerTest, WithoutRestartSupportTheTransferStartsAtByteZero) {
    testsupport::FtpServer server(root_.Path());
    MakeResumedFile(false, 5000);
    Launch(new CFtpDownloader(), server.Url("/f.bin"));
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_TRUE(file_->FinishAndRead() == body_);
}

// Fixture whose server refuses REST, for both resumed and fresh files.
class FtpRefusedRestartTest : public FtpWorkerTest {
  protected:
    static testsupport::FtpServer::Options NoRestart() {
        testsupport::FtpServer::Options options;
        options.restSupported = false;
        return options;
    }
    // server_ is declared before url_ and members are built in declaration order, so url_ can be
    // taken from the finished server_.
    FtpRefusedRestartTest() : server_(root_.Path(), NoRestart()), url_(server_.Url("/f.bin")) {}

    testsupport::FtpServer server_;
    const std::string url_;
};

// Both attempts of a resumed file fail on the refused REST with kRangeMismatch. Neither writes a
// byte, and each starts from the position the previous one left.
TEST_F(FtpRefusedRestartTest, RefusedRestFailsTheAttemptAndWritesNothing) {
    config_->SetRetryCount(2);
    MakeResumedFile(true, 5000);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(new CFtpDownloader(), url_);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 2);
    EXPECT_EQ(worker->GetState(), downloader::DownloadState::Failed);
    EXPECT_EQ(worker->GetLastError(), common::kRangeMismatch);
    // Each attempt starts from the record, which the failed one moved back.
    // (An attempt's own line starts with what failed; a later line of the
    // worker giving up may repeat the last one.)
    const auto mismatches = log.StartingWith("Range mismatch: ");
    // First attempt: 5000 recorded, REST 4000. The failure moves the record back to 4000, so the
    // second attempt asks for REST 3000, and each figure appears in exactly one mismatch line.
    EXPECT_EQ(std::count_if(mismatches.begin(), mismatches.end(),
                            [](const std::string& line) {
                                return line.find("refused REST 4000") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(mismatches.begin(), mismatches.end(),
                            [](const std::string& line) {
                                return line.find("refused REST 3000") != std::string::npos;
                            }),
              1);
    // The record never moves past the 5000 bytes that were really on disk.
    EXPECT_LE(file_->Segment(0)->GetCurrent(), 5000);
    const std::string written = file_->FinishAndRead();
    EXPECT_EQ(written.substr(0, 5000), std::string(5000, 'X'));
    // Nothing was written past the kept bytes: the rest of the file is still zeros.
    EXPECT_EQ(written.substr(5000), std::string(kSize - 5000, '\0'));
}

// With nothing recorded the download completes, even though the server refuses REST.
TEST_F(FtpRefusedRestartTest, RefusedRestAtByteZeroIsHarmless) {
    MakeFile(kSize, 1, true);
    Launch(new CFtpDownloader(), url_);
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Completed, 10000));
    EXPECT_TRUE(file_->FinishAndRead() == body_);
}

// A way an FTP attempt fails, and the code each attempt must log.
struct FtpFailureCase {
    const char* name;
    bool serverUp;     // else nothing listens on the port
    const char* path;  // on the server
    // Code searched for as "Error: <code>" in the captured log, once per attempt.
    int32_t error;     // of each attempt
};

class FtpFailureTest : public FtpWorkerTest,
                       public ::testing::WithParamInterface<FtpFailureCase> {};

// A refused connection and a failed transfer are retried like an HTTP one,
// three attempts a few milliseconds apart, then the worker gives up.
TEST_P(FtpFailureTest, IsRetriedWithinTheBudget) {
    config_->SetRetryCount(3);
    // Short waits keep three attempts well inside the end's time-out.
    config_->SetRetryInterval(2);
    std::unique_ptr<testsupport::FtpServer> server;
    std::string url =
        "ftp://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + GetParam().path;
    // With a server, the URL is replaced by the server's own URL with valid credentials. Otherwise
    // it points at the free port, where nothing listens.
    if (GetParam().serverUp) {
        server = std::make_unique<testsupport::FtpServer>(root_.Path());
        url = server->Url(GetParam().path, "tester:secret@");
    }
    MakeFile(kSize, 1, true);
    CapturedLog& log = CaptureLog();
    DownloaderPtr worker = Launch(new CFtpDownloader(), url);
    // One failure per attempt, then the end with the exhausted retries' code.
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 20000));
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 3);
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Connecting), 3);
    // Three attempts each log the case's code exactly once.
    EXPECT_EQ(log.Containing("Error: " + std::to_string(GetParam().error)).size(), 3u);
    EXPECT_EQ(worker->GetLastResult().GetCode(), common::kTooManyRetries);
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Completed), 0);
}

// A port with no listener fails at the login step (kLoginException); a missing file on a live
// server fails the transfer (kNetworkException).
INSTANTIATE_TEST_SUITE_P(Failures, FtpFailureTest,
                         ::testing::ValuesIn(std::vector<FtpFailureCase>{
                             {"ConnectionRefused", false, "/f.bin", common::kLoginException},
                             {"TransferRefused", true, "/missing.bin", common::kNetworkException},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpWorkerTest, ControlCharactersNeverReachTheServer) {
    testsupport::FtpServer server(root_.Path());
    MakeFile(kSize, 1, true);
    CapturedLog& log = CaptureLog();
    // Decoded, the path would end the RETR line and add a DELE command.
    const std::string url = server.Url("/f.bin%0D%0ADELE%20f.bin", "tester:secret@");
    DownloaderPtr worker = Launch(new CFtpDownloader(), url);
    // Refused at once: no attempt could fare better.
    ASSERT_TRUE(listener_.WaitForEnd(downloader::DownloadState::Failed, 10000));
    // The URL is refused as unsafe with kUnsafeUrl, not retried like a network fault.
    EXPECT_EQ(worker->GetLastResult().GetCode(), common::kUnsafeUrl);
    worker = nullptr;
    workers_.clear();  // joined: everything it reports is in
    EXPECT_EQ(listener_.Count(Kind::AttemptFailed), 0);
    EXPECT_EQ(listener_.CountEnds(downloader::DownloadState::Failed), 1);
    // The worker publishes Connecting once before refusing the URL, and never a failed attempt.
    EXPECT_EQ(listener_.CountState(downloader::DownloadState::Connecting), 1);
    EXPECT_EQ(listener_.States().back(), downloader::DownloadState::Failed);
    // The refusal logs the error code -10618 exactly once.
    EXPECT_EQ(log.Containing("Error: -10618").size(), 1u);
    const std::vector<std::string> refused = log.Containing("control characters");
    ASSERT_EQ(refused.size(), 1u);
    // The single log line about control characters leaves out the URL's password.
    EXPECT_EQ(refused[0].find("secret"), std::string::npos);
    // f.bin still exists, so no DELE command reached the server.
    EXPECT_TRUE(Poco::File(root_.File("f.bin")).exists());
}

// A server that accepts connections (the kernel completes them) and never
// says a word: the login gives up after the configured time-out, a passing
// fault that ends the worker once its attempts are used.
TEST_F(FtpWorkerTest, ASilentServerEndsTheLoginAfterTheConfiguredTimeout) {
    // Binding to port 0 takes a free port from the system; nothing on this socket ever reads or
    // writes.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The lower bound on elapsed time below (250000 µs) sits just under this figure, leaving room
    // for timer slack.
    config_->SetTimeout(300);
    MakeFile(kSize, 1, true);
    const Poco::Timestamp start;
    DownloaderPtr worker =
        Launch(new CFtpDownloader(),
               "ftp://127.0.0.1:" + std::to_string(silent.address().port()) + "/f.bin");
    // Each attempt ends on the time-out, and when all are used the worker fails with
    // kTooManyRetries.
    ASSERT_TRUE(WaitForState(downloader::DownloadState::Failed, 3000));
    EXPECT_GE(start.elapsed(), 250000);
    EXPECT_EQ(worker->GetLastResult().GetCode(), common::kTooManyRetries);
}

}  // namespace
}  // namespace workertest
