/*
 * Drives CWebInstallerDlg through TestDlg and a FakeDialogView. Tests call DoModal and then step
 * the dialog by hand with OnTimer and OnMessage, taking the messages that other threads post to
 * the view, with a timeout. Each dialog lives in an inner scope, so the log in the data folder is
 * complete before LogLines reads it back. Table tests cover the static helpers that turn a result
 * code and detail into a log line, a failure kind, a message and an explanation. The later tests
 * download from local servers, verify against the built-in digest and run a recording setup
 * program.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FakeDialogView.h"
#include "FixedProgressDownloader.h"
#include "PackageServer.h"
#include "TestDlg.h"
#include "app/CWebInstallerDlg.h"
#include "app/DataFolder.h"
#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/types/CConfig.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

using apptest::FixedProgressDownloader;
using apptest::TestDlg;

// Milliseconds a test waits for a message posted from the download or verification thread.
constexpr int kTimeoutMs = 30000;

class WebInstallerDlgTest : public ::testing::Test {
  protected:
    // One package entry, with the given URL and digest; every other setting is fixed for all
    // tests.
    CInstallerSettings Settings(const std::string& url, const std::string& digest = "") const {
        return CInstallerSettings{"Norvale", root.Path(), {{url, digest, 0, "", {}}},
                                  "1.0.0.0", "0",         ""};
    }
    std::string DataFolder() const { return DataFolderPath(root.Path(), "Norvale"); }
    // The log's records (read once the dialog has closed it), without the
    // file channel's own "# Log file created" line.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream text(testsupport::ReadFile(DataFolder() + "WebInstaller.log"));
        for (std::string line; std::getline(text, line);) {
            // rfind with position 0 is a prefix test, so it drops only lines that begin with "# ".
            if (line.rfind("# ", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // The log lines that carry "Name: ", without their time and thread.
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : LogLines()) {
            // Keeps the bracketed priority, from the '[' after the first " [" through the first
            // ']', and joins it to the text from "Name: " on. So "t [Warning]Name: x" becomes
            // "[Warning]Name: x".
            const size_t name = line.find("]Name: ");
            if (name != std::string::npos) {
                const size_t priority = line.find(" [");
                lines.push_back(line.substr(priority + 1, line.find(']') - priority) +
                                line.substr(name + 1));
            }
        }
        return lines;
    }

    // Holds the data folder, the log and any files a test plants.
    testsupport::TempDir root;
    // Records the title, texts, progress, timers, posted messages and error reports that the
    // dialog gives it.
    apptest::FakeDialogView view;
};

TEST_F(WebInstallerDlgTest, ShowsTheTextsAndStartsTheDownloadASecondLater) {
    {
        TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"));
        // Before DoModal the title has no product name, and DoModal sets it from the settings.
        EXPECT_EQ(dialog.GetTitle(), "Installer");
        EXPECT_EQ(dialog.GetDataFolder(), DataFolder());
        dialog.DoModal();
        EXPECT_EQ(dialog.GetTitle(), "Norvale Installer");
        EXPECT_EQ(view.title, "Norvale Installer");
        EXPECT_EQ(view.message,
                  "Please wait while the Install Wizard downloads Norvale. \n"
                  "This may take several minutes.");
        EXPECT_EQ(view.lower, 1);
        EXPECT_EQ(view.upper, 100);
        EXPECT_EQ(view.position, 1);
        EXPECT_EQ(view.percent, "0%");
        EXPECT_EQ(view.statuses, std::vector<std::string>{"Connecting\u2026"});
        // Only the start timer is armed, at 1000 ms. The progress timer reads 0 until the download
        // starts.
        EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kStartTimer), 1000);
        EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kProgressTimer), 0);
    }
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    // The first record is the log's header line, logged at Error priority.
    EXPECT_NE(lines[0].find("[Error]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("WebInstaller Test Log"), std::string::npos) << lines[0];
}

struct LineCase {
    int32_t code;
    std::string line;
};

class ErrorLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ErrorLineTest, NamesTheOutputAndTheReason) {
    EXPECT_EQ(CWebInstallerDlg::ErrorLine(GetParam().code, "/data/setup"), GetParam().line);
}

// The rows for 404 and 500 join the name and "Server Response" with no separator, and the rows for
// 403 and 999 give no line at all. The test at 892 relies on this: -12403 leaves nothing in the
// log.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorLineTest,
                         ::testing::ValuesIn(std::vector<LineCase>{
                             {-10609, "Name: /data/setup: Reach retry limit"},
                             {-12404, "Name: /data/setupServer Response: 404"},
                             {-12500, "Name: /data/setupServer Response: 500"},
                             {-12403, ""},
                             {-12999, ""},
                             // Every other failure says what kind it is.
                             {-12000, "Name: /data/setup: No network or host not found"},
                             {-10500, "Name: /data/setup: No network or host not found"},
                             {-10606, "Name: /data/setup: No network or host not found"},
                             {-10619, "Name: /data/setup: Server refused the request"},
                             {-1003, "Name: /data/setup: Disk full or write failure"},
                             {-10620, "Name: /data/setup: Disk full or write failure"},
                             {-10627, "Name: /data/setup: Disk full or write failure"},
                             {-10621, "Name: /data/setup: Verification failed"},
                             {10602, "Name: /data/setup: Download stopped"},
                             {-11999, "Name: /data/setup: Error -11999"},
                             {-13000, "Name: /data/setup: Error -13000"},
                             {-1, "Name: /data/setup: Error -1"},
                         }));

struct MessageCase {
    int32_t code;
    std::string detail;
    CWebInstallerDlg::Failure failure;
    std::string message;
    // A word the explanation must have.
    std::string explained;
};

class FailureMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The window tells the user what went wrong by the code, not one text for all.
TEST_P(FailureMessageTest, FitsTheCode) {
    // The kind, the message and the explanation must all agree for the same code and detail.
    const MessageCase& c = GetParam();
    EXPECT_EQ(CWebInstallerDlg::FailureOf(c.code, c.detail), c.failure);
    EXPECT_EQ(CWebInstallerDlg::FailureMessage(c.code, c.detail), c.message);
    const std::string explanation = CWebInstallerDlg::FailureExplanation(c.code, c.detail);
    EXPECT_NE(explanation.find(c.explained), std::string::npos) << explanation;
    // A NotFound explanation must not contain "later".
    if (c.failure == CWebInstallerDlg::Failure::NotFound) {
        EXPECT_EQ(explanation.find("later"), std::string::npos) << explanation;
    }
}

using F = CWebInstallerDlg::Failure;
const std::string kNoNetwork = "The download server cannot be reached.";
const std::string kDiskFull = "The download could not be saved.";
const std::string kStalled = "The download server stopped sending.";
const std::string kNotFound = "The setup program was not found on the download server.";
const std::string kBadAnswer = "The download server sent an answer that cannot be used.";

// The same code can give different failures by its detail: -10609 is NoNetwork with an empty
// detail, but Stalled with the engine's account of a slow connection. The 403 and 503 messages
// carry the HTTP status.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailureMessageTest,
    ::testing::ValuesIn(std::vector<MessageCase>{
        {-10500, "", F::NoNetwork, kNoNetwork, "internet connection"},
        {-10607, "cannot connect to 127.0.0.1:9: connection refused", F::NoNetwork, kNoNetwork,
         "Retry"},
        {-10609, "", F::NoNetwork, kNoNetwork, "Retry"},
        {-12000, "", F::NoNetwork, kNoNetwork, "Retry"},
        // The engine's accounts of a connection that stopped bringing data.
        {-10609, "no answer from 127.0.0.1:80: timed out: slower than 1 bytes/s for 20 s (0 bytes)",
         F::Stalled, kStalled, "sent no data"},
        {-10606, "no answer from 127.0.0.1:80: timed out: no data for 20000 ms", F::Stalled,
         kStalled, "Retry"},
        {-12404, "", F::NotFound, kNotFound, "address"},
        {-10610, "", F::NotFound, kNotFound, "address"},
        {-12403, "", F::ServerRefused, "The download server refused the request (HTTP 403).",
         "later"},
        {-12503, "", F::ServerRefused, "The download server refused the request (HTTP 503).",
         "later"},
        {-10622, "", F::ServerRefused, kBadAnswer, "Retry"},
        {-10624, "", F::ServerRefused, kBadAnswer, "Retry"},
        {-1003, "", F::WriteFailed, kDiskFull, "free space"},
        {-10620, "", F::WriteFailed, kDiskFull, "free space"},
        {-1007, "", F::WriteFailed, kDiskFull, "free space"},
        {-10621, "", F::NotVerified,
         "The downloaded setup program failed verification and was not run.", "Nothing"},
        {10602, "", F::Stopped, "The download was stopped.", "continue"},
        {-1, "", F::Other, "The download failed (error -1).", "log"},
    }));

struct ProgressCase {
    double percent;
    int position;
    std::string text;
};

class ProgressTest : public WebInstallerDlgTest,
                     public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ShowsTheWholePercentTwiceASecond) {
    const double percent = GetParam().percent;
    // The factory replaces the real download with one that always reports the given percent.
    TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"), [percent](const std::string& f) {
        return std::make_unique<FixedProgressDownloader>(f, percent);
    });
    dialog.DoModal();
    // The start timer stops itself and starts the progress timer at 500 ms.
    dialog.OnTimer(CWebInstallerDlg::kStartTimer);
    EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kStartTimer), 0);
    EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kProgressTimer), 500);
    dialog.OnTimer(CWebInstallerDlg::kProgressTimer);
    // The percent is truncated, not rounded: 37.9 gives 37 and 99.99 gives 99, so the bar shows
    // 100 only at 100.0.
    EXPECT_EQ(view.position, GetParam().position);
    EXPECT_EQ(view.percent, GetParam().text);
    EXPECT_EQ(view.refreshes, 1);
    // A progress tick posts nothing while the download has not finished.
    EXPECT_TRUE(view.Posted().empty());
}

INSTANTIATE_TEST_SUITE_P(Percentages, ProgressTest,
                         ::testing::ValuesIn(std::vector<ProgressCase>{
                             {37.9, 37, "37%"},
                             {0.4, 0, "0%"},
                             {99.99, 99, "99%"},
                             {100.0, 100, "100%"},
                         }));

// A download that cannot start: the line logged, and the dialog closes
// without the progress timer.
class FailedStartTest : public WebInstallerDlgTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(FailedStartTest, LogsOneLineAndCloses) {
    // The peer has no rules here, so it answers 404. The "down" case uses a free loopback port
    // that nothing listens on.
    testsupport::HttpPeer peer;  // answers 404
    const std::string url =
        GetParam() == "404"
            ? peer.Url("/setup")
            : "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/setup";
    {
        TestDlg dialog(view, Settings(url));
        dialog.DoModal();
        dialog.OnTimer(CWebInstallerDlg::kStartTimer);
        // The download thread posts the finished message, and the test delivers it itself, as the
        // loop would.
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kProgressTimer), 0);
        EXPECT_EQ(view.TakePosted(0), IDialogView::kCloseMessage);
        // On a failed download the window is not hidden.
        EXPECT_FALSE(view.hidden);
        EXPECT_EQ(dialog.ExitCode(), CWebInstallerDlg::kExitDownloadFailed);
    }
    const bool notFound = GetParam() == "404";
    // The name between "Name: " and the reason is empty here, unlike the "/data/setup" that the
    // ErrorLine table passes.
    const std::string expected = notFound ? "[Warning]Name: Server Response: 404"
                                          : "[Warning]Name: : No network or host not found";
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{expected});
    // The window says why, once, and where the log is.
    EXPECT_TRUE(view.Shown().empty());
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].primary,
              CWebInstallerDlg::FailureMessage(notFound ? -12404 : common::kHostNotFound));
    EXPECT_EQ(view.errors[0].logPath, DataFolder() + "WebInstaller.log");
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedStartTest,
                         ::testing::Values(std::string("404"), std::string("down")));

// The installer's settings with a stall given up after a second.
class QuickStallDownloader : public CPackageDownloader {
  public:
    using CPackageDownloader::CPackageDownloader;

  protected:
    // Takes the installer's configuration and changes only the timeout, the minimum-speed time,
    // the retries and the connection count, so that a stall ends the download within the test's
    // timeout.
    Poco::SharedPtr<downloader::CConfig> MakeConfig() const override {
        Poco::SharedPtr<downloader::CConfig> config = CPackageDownloader::MakeConfig();
        config->SetTimeout(1000);
        config->SetMinSpeedTime(1);
        config->SetRetryCount(0);
        config->SetConnectionCount(1);
        return config;
    }
};

// The server answers the plan, then sends the head of each range and
// nothing more: the user is told the server stopped sending, not that it
// cannot be reached; Close ends the dialog and the failure is logged.
TEST_F(WebInstallerDlgTest, AServerThatStopsSendingIsToldAsSuch) {
    testsupport::HttpPeer peer;
    const std::string body(100000, 's');
    // The held rule sends the head of the body and then stops.
    testsupport::HttpPeer::Rule held = testsupport::HttpPeer::Rule::File(body);
    held.stall = true;
    // The first request gets the whole body once, and every later request falls through to the
    // held rule.
    peer.Add("/setup", testsupport::HttpPeer::Rule::File(body).Times(1));
    peer.Add("/setup", held);
    {
        TestDlg dialog(view, Settings(peer.Url("/setup")), [&](const std::string& folder) {
            return std::make_unique<QuickStallDownloader>(
                folder, std::vector<std::string>{peer.Url("/setup")}, "1.0.0.0");
        });
        dialog.DoModal();
        dialog.OnTimer(CWebInstallerDlg::kStartTimer);
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_EQ(view.TakePosted(0), IDialogView::kCloseMessage);
    }
    // Held connections are let go only after the dialog and its downloader have been destroyed.
    peer.ReleaseStalls();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].primary, "The download server stopped sending.");
    const std::vector<std::string> lines = LogLines();
    bool logged = false;
    for (const std::string& line : lines) {
        logged = logged || line.find("The download failed: The download server stopped sending.") !=
                               std::string::npos;
    }
    EXPECT_TRUE(logged) << ::testing::PrintToString(lines);
}

TEST_F(WebInstallerDlgTest, LogsTheErrorsInOrderAndNoLineForOtherStatuses) {
    {
        TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"));
        dialog.DoModal();
        // A bare task whose output name is empty, which gives the "Name: : " form in the log.
        TaskPtr task(new downloader::CDownloadTask("http://127.0.0.1:9/setup", DataFolder(), 0));
        // Three results in one report: the 403 logs nothing, and the retry limit and the 500 are
        // logged in that order. The finished message is still posted once.
        dialog.OnPackageDownloadFinished(
            {{-12403, task, ""}, {-10609, task, ""}, {-12500, task, ""}});
        ASSERT_EQ(view.TakePosted(0), CWebInstallerDlg::kDownloadFinishedMessage);
        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_EQ(view.TakePosted(0), IDialogView::kCloseMessage);
    }
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[Warning]Name: : Reach retry limit",
                                                      "[Warning]Name: Server Response: 500"}));
}

TEST_F(WebInstallerDlgTest, TheEndOfTheDownloadIsHandledOnceAndTheSetupRunsOnce) {
    apptest::PackageServer server;
    // The recording setup program writes its tag and arguments to this file.
    const std::string record = root.File("record");
    const std::string setup = apptest::RecordingSetup(record, "A");
    const std::string url = server.Publish("setup", setup);
    {
        // The digest is taken over the exact bytes that are published, so verification passes.
        TestDlg dialog(view, Settings(url, apptest::Sha256Hex(setup)));
        dialog.DoModal();
        dialog.OnTimer(CWebInstallerDlg::kStartTimer);
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
        // A task that reports a stop after the end changes nothing.
        dialog.OnPackageDownloadFinished({{-10609, TaskPtr(), ""}});
        EXPECT_TRUE(view.Posted().empty());

        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_EQ(view.TimerPeriod(CWebInstallerDlg::kProgressTimer), 0);
        // On success the percent reads 100% whatever the last progress tick showed.
        EXPECT_EQ(view.percent, "100%");
        // Verified on the installer's thread; the window hides before the
        // setup program starts.
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kSetupVerifiedMessage);
        EXPECT_FALSE(view.hidden);
        dialog.OnMessage(CWebInstallerDlg::kSetupVerifiedMessage);
        EXPECT_TRUE(view.hidden);
        EXPECT_EQ(view.statuses,
                  (std::vector<std::string>{"Connecting\u2026", "Downloading\u2026",
                                            "Verifying\u2026", "Starting setup\u2026"}));
        ASSERT_EQ(view.TakePosted(kTimeoutMs), IDialogView::kCloseMessage);
        // A stray finished message after the close posts nothing, so the setup does not run a
        // second time.
        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_TRUE(view.Posted().empty());
    }
    const std::string lines = testsupport::ReadFile(record);
    // The data folder without its trailing separator.
    const std::string folder = DataFolder().substr(0, DataFolder().size() - 1);
    // The record holds tag A, the arguments "/AID 0 /D1" and a number, then a '|' and the rest of
    // the line. The next check requires that rest to be the data folder.
    EXPECT_TRUE(std::regex_match(lines, std::regex("A /AID 0 /D1 [0-9]+\\|(.*)\n"))) << lines;
    EXPECT_EQ(lines.substr(lines.find('|') + 1), folder + "\n");
    // The downloaded setup no longer exists in the folder after it has run.
    EXPECT_FALSE(Poco::File(DataFolder() + "setup").exists());
    EXPECT_TRUE(ErrorLines().empty());
}

struct ExitCase {
    const char* name;
    // The setup program's last line; empty: the digest built in is another.
    std::string last;
    int exitCode;
};

class ExitCodeTest : public WebInstallerDlgTest, public ::testing::WithParamInterface<ExitCase> {};

// The exit status says whether the setup program ran and succeeded.
TEST_P(ExitCodeTest, SaysWhetherTheSetupRanAndSucceeded) {
    apptest::PackageServer server;
    // The appended last line sets the setup's exit status.
    const std::string setup = apptest::RecordingSetup(root.File("record"), "A") + GetParam().last;
    const std::string url = server.Publish("setup", setup);
    // With no last line the built-in digest is that of "other", so verification fails.
    const std::string digest = GetParam().last.empty() ? apptest::Sha256Hex("other") : "";
    TestDlg dialog(view, Settings(url, digest.empty() ? apptest::Sha256Hex(setup) : digest));
    dialog.DoModal();
    dialog.OnTimer(CWebInstallerDlg::kStartTimer);
    ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
    dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
    int message = view.TakePosted(kTimeoutMs);
    // Only a verified setup posts kSetupVerifiedMessage, and delivering it starts the setup. A
    // failed verification posts the close message directly.
    if (message == CWebInstallerDlg::kSetupVerifiedMessage) {
        dialog.OnMessage(message);
        message = view.TakePosted(kTimeoutMs);
    }
    ASSERT_EQ(message, IDialogView::kCloseMessage);
    EXPECT_EQ(dialog.ExitCode(), GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Setups, ExitCodeTest,
                         ::testing::ValuesIn(std::vector<ExitCase>{
                             {"Succeeds", "exit 0\n", CWebInstallerDlg::kExitSetupSucceeded},
                             {"Fails", "exit 3\n", CWebInstallerDlg::kExitSetupFailed},
                             {"NotVerified", "", CWebInstallerDlg::kExitNotVerified},
                         }),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return info.param.name;
                         });

TEST_F(WebInstallerDlgTest, ASetupThatFailedVerificationIsExplainedAfterTheDialog) {
    apptest::PackageServer server;
    const std::string url = server.Publish("setup", apptest::RecordingSetup(root.File("r"), "A"));
    TestDlg dialog(view, Settings(url, apptest::Sha256Hex("another program")));
    // The fake view's modal loop: start, the end of the download, the end of
    // the installer.
    view.onRunModal = [&](IDialogHandler& handler) {
        handler.OnInitDialog();
        handler.OnTimer(CWebInstallerDlg::kStartTimer);
        EXPECT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
        handler.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        EXPECT_EQ(view.TakePosted(kTimeoutMs), IDialogView::kCloseMessage);
        EXPECT_TRUE(view.Shown().empty());
    };
    dialog.DoModal();
    // The verification failure is shown once, after DoModal returns.
    EXPECT_EQ(view.Shown(),
              std::vector<std::string>{CWebInstallerDlg::FailureMessage(common::kDigestMismatch)});
    EXPECT_EQ(dialog.ExitCode(), CWebInstallerDlg::kExitNotVerified);
}

// Something else at the names of the installer's files, planted in its
// folder before it starts (by an earlier run cut short, or by someone with
// root rights). The installer removes what is not its own regular file,
// says so in its log and downloads as if nothing was there; whatever the
// links point to stays as it is.
struct PlantedCase {
    const char* name;
    // Plants at path; `outside` is a file outside the folder.
    std::function<void(const std::string& path, const std::string& outside)> plant;
    std::string kind;  // as the log names it
};
// Lets gtest print only the case name, in place of the std::function member.
void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedEntryTest : public WebInstallerDlgTest,
                         public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedEntryTest, IsRemovedNamedInTheLogAndTheDownloadSucceeds) {
    // Prepares the folder first, so that the planted entries exist before the dialog starts.
    ASSERT_EQ(PrepareDataFolder(root.Path(), "Norvale", view.GetMessageBox()), DataFolder());
    const std::string outside = root.File("outside");
    testsupport::WriteFile(outside, "not the installer's");
    // Plants the same kind of entry at both of the download's file names for its first segment.
    for (const char* name : {"setup.qvsegment_0", "setup.qvsegment_0_header"}) {
        GetParam().plant(DataFolder() + name, outside);
    }
    apptest::PackageServer server;
    const std::string setup = apptest::RecordingSetup(root.File("record"), "A") + "exit 0\n";
    const std::string url = server.Publish("setup", setup);
    {
        TestDlg dialog(view, Settings(url, apptest::Sha256Hex(setup)));
        dialog.DoModal();
        dialog.OnTimer(CWebInstallerDlg::kStartTimer);
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kDownloadFinishedMessage);
        dialog.OnMessage(CWebInstallerDlg::kDownloadFinishedMessage);
        ASSERT_EQ(view.TakePosted(kTimeoutMs), CWebInstallerDlg::kSetupVerifiedMessage);
        dialog.OnMessage(CWebInstallerDlg::kSetupVerifiedMessage);
        ASSERT_EQ(view.TakePosted(kTimeoutMs), IDialogView::kCloseMessage);
        EXPECT_EQ(dialog.ExitCode(), CWebInstallerDlg::kExitSetupSucceeded);
    }
    EXPECT_TRUE(view.Shown().empty());
    const std::string log = testsupport::ReadFile(DataFolder() + "WebInstaller.log");
    for (const char* name : {"setup.qvsegment_0", "setup.qvsegment_0_header"}) {
        // The log names the kind of entry and its full path for each planted name.
        const std::string line = "Found " + GetParam().kind + " at " + DataFolder() + name +
                                 "; removed before the download";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nlog:\n" << log;
    }
    // The outside file keeps its content through links, hard links and the link inside a folder.
    EXPECT_EQ(testsupport::ReadFile(outside), "not the installer's");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedEntryTest,
    ::testing::ValuesIn(std::vector<PlantedCase>{
        {"SymbolicLink",
         [](const std::string& path, const std::string& outside) {
             ASSERT_EQ(0, ::symlink(outside.c_str(), path.c_str()));
         },
         "a symbolic link"},
        {"DanglingLink",
         [](const std::string& path, const std::string& outside) {
             // A link whose target does not exist is still reported as a symbolic link.
             ASSERT_EQ(0, ::symlink((outside + ".missing").c_str(), path.c_str()));
         },
         "a symbolic link"},
        {"HardLink",
         [](const std::string& path, const std::string& outside) {
             // The hard link shares the outside file's content, so writing to it would change that
             // file.
             ASSERT_EQ(0, ::link(outside.c_str(), path.c_str()));
         },
         "a hard link"},
        {"Fifo",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
         },
         "a FIFO"},
        {"FolderWithALinkInside",
         [](const std::string& path, const std::string& outside) {
             ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
             // The folder is reported and removed as "a folder", and the outside check shows that
             // the link inside it is not followed.
             ASSERT_EQ(0, ::symlink(outside.c_str(), (path + "/inner").c_str()));
         },
         "a folder"},
    }),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webinstaller
