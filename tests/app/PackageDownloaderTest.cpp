/*
 * Tests CPackageDownloader against local HTTP servers (HttpPeer and PackageServer), writing into a
 * temporary data folder, with a DownloadRecorder as listener and a LogCapture holding the log
 * lines. Most tests follow the same path: set rules on a peer, build a QuickRetryDownloader
 * through Make, call Start, wait for the recorder's first report, then inspect the finished tasks,
 * the files and the log. QuickRetryDownloader keeps the installer's configuration but shortens the
 * retry interval, and when patient is set it also lifts the time-out and the speed floor. Other
 * tests call the end handlers directly, destroy the downloader while a download is held, or make
 * MakeConfig throw.
 */
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DownloadRecorder.h"
#include "LogCapture.h"
#include "PackageServer.h"
#include "app/CPackageDownloader.h"
#include "common/CResult.h"
#include "common/ResultCodes.h"
#include "downloader/task/CDownloadTask.h"
#include "downloader/types/CConfig.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace webinstaller {
namespace {

using testsupport::HttpPeer;

// Upper bound in milliseconds for waiting on a report or on bytes.
constexpr int kTimeoutMs = 30000;

// The installer's configuration, except that a failed worker tries again at
// once instead of after a second.
class QuickRetryDownloader : public CPackageDownloader {
  public:
    using CPackageDownloader::CPackageDownloader;
    // Calls the base MakeConfig directly and skips this class's override, so tests can see the
    // installer's own settings rather than the quick-retry ones.
    Poco::SharedPtr<downloader::CConfig> BuiltInConfig() const {
        return CPackageDownloader::MakeConfig();
    }

  protected:
    Poco::SharedPtr<downloader::CConfig> MakeConfig() const override {
        Poco::SharedPtr<downloader::CConfig> config = CPackageDownloader::MakeConfig();
        // 10 ms between retries, against the 1000 ms of the built-in configuration.
        config->SetRetryInterval(10);
        if (patient) {
            // 600000 ms time-out and a minimum speed of 0: a download held at the gate is never
            // dropped for being slow.
            config->SetTimeout(600000);
            config->SetMinSpeed(0);
        }
        return config;
    }

  public:
    // No time-out or speed floor ends a held answer: only the test's gate
    // decides when its bytes come.
    bool patient = false;
};

class PackageDownloaderTest : public ::testing::Test {
  protected:
    // The listener points at the fixture's recorder. Fixture members are destroyed after the test
    // body's locals, so the recorder outlives any downloader this returns.
    std::unique_ptr<QuickRetryDownloader> Make(const std::vector<std::string>& urls) {
        auto downloader = std::make_unique<QuickRetryDownloader>(data.Path(), urls, "2.1.0.7");
        downloader->SetListener(&recorder);
        return downloader;
    }
    // A null task gives a placeholder string, so a failing expectation prints readable text
    // instead of dereferencing null.
    static std::string Path(const TaskPtr& task) {
        TaskPtr copy = task;
        return copy.isNull() ? std::string("(no task)") : copy->GetOutputPath();
    }

    apptest::LogCapture log;
    testsupport::TempDir data;
    apptest::DownloadRecorder recorder;
};

struct Decoration {
    std::string url;
    std::string version;
    std::string expected;
};

class DecorateUrlTest : public ::testing::TestWithParam<Decoration> {};

TEST_P(DecorateUrlTest, AppendsTheVersionAsAQueryParameter) {
    EXPECT_EQ(CPackageDownloader::DecorateUrl(GetParam().url, GetParam().version),
              GetParam().expected);
}

// An existing query gets '&' before web_ver, a bare trailing '?' gives "?&", and an empty version
// still appends "web_ver=".
INSTANTIATE_TEST_SUITE_P(Urls, DecorateUrlTest,
                         ::testing::ValuesIn(std::vector<Decoration>{
                             {"http://h/setup", "2.1.0.7", "http://h/setup?web_ver=2.1.0.7"},
                             {"http://h/setup?lang=en", "2.1.0.7",
                              "http://h/setup?lang=en&web_ver=2.1.0.7"},
                             {"http://h/setup?", "1.0.0.0", "http://h/setup?&web_ver=1.0.0.0"},
                             {"http://h/setup", "", "http://h/setup?web_ver="},
                         }));

TEST_F(PackageDownloaderTest, EveryTaskGetsTheInstallersSettings) {
    // Built with no URLs and never started; only its configuration is read.
    const QuickRetryDownloader downloader(data.Path(), {}, "2.1.0.7");
    const Poco::SharedPtr<downloader::CConfig> config = downloader.BuiltInConfig();
    EXPECT_EQ(config->GetUserAgent(), "web-installer/2.1.0.7");
    // A stalled server is given up within about a minute.
    EXPECT_EQ(config->GetTimeout(), 20000);
    EXPECT_EQ(config->GetMinSpeed(), 1);
    EXPECT_EQ(config->GetMinSpeedTime(), 20);
    // Three retries, 1000 ms apart.
    EXPECT_EQ(config->GetRetryCount(), 3);
    EXPECT_EQ(config->GetRetryInterval(), 1000);
    // A network that comes up late: a name that does not resolve yet is
    // asked again like a refused connection.
    EXPECT_TRUE(config->GetRetryUnresolvedNames());
    EXPECT_EQ(config->GetConnectionCount(), 10);
    EXPECT_EQ(config->GetRenameIfExists(), 0);
    EXPECT_TRUE(config->GetDecorateUrl());
    EXPECT_FALSE(config->GetTlsInsecure());
    EXPECT_FALSE(config->GetAllowHttpsDowngrade());
}

TEST_F(PackageDownloaderTest, EveryTaskTakesTheProxiesOfTheEnvironment) {
    const std::vector<std::pair<const char*, const char*>> variables{
        {"http_proxy", "http://web.proxy.example:3128"},
        {"https_proxy", "http://tls.proxy.example:3129"},
        {"no_proxy", "intranet.example"}};
    // Keeps a copy of each old value next to the original pointer. The pointer only records
    // whether the variable was set, because a later setenv may overwrite what getenv returned.
    std::vector<std::pair<std::string, const char*>> saved;
    for (const auto& variable : variables) {
        const char* old = std::getenv(variable.first);
        saved.emplace_back(old ? old : "", old);
        ::setenv(variable.first, variable.second, 1);
    }
    const QuickRetryDownloader downloader(data.Path(), {}, "2.1.0.7");
    const Poco::SharedPtr<downloader::CConfig> config = downloader.BuiltInConfig();
    // The variables are restored before the checks, so passing checks show the configuration
    // copied the proxies when it was made and does not read the environment later.
    for (size_t i = 0; i < variables.size(); ++i) {
        if (saved[i].second != nullptr) {
            ::setenv(variables[i].first, saved[i].first.c_str(), 1);
        } else {
            ::unsetenv(variables[i].first);
        }
    }
    EXPECT_EQ(config->GetHttpProxy(), "http://web.proxy.example:3128");
    EXPECT_EQ(config->GetHttpsProxy(), "http://tls.proxy.example:3129");
    EXPECT_EQ(config->GetNoProxy(), "intranet.example");
}

struct WireCase {
    std::string path;
    std::string expectedTarget;
};

class DecoratedRequestTest : public PackageDownloaderTest,
                             public ::testing::WithParamInterface<WireCase> {};

TEST_P(DecoratedRequestTest, EveryRequestCarriesTheVersion) {
    HttpPeer peer;
    // No Times limit, so the probe and every worker request get the same 3000-byte file, and each
    // of those requests is checked below.
    peer.Set("/setup", HttpPeer::Rule::File(std::string(3000, 's')));
    auto downloader = Make({peer.Url(GetParam().path)});
    ASSERT_TRUE(downloader->Start());
    ASSERT_TRUE(recorder.WaitForReports(1, kTimeoutMs));
    const std::vector<HttpPeer::Request> requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    for (const HttpPeer::Request& request : requests) {
        // Only the start of the target is compared, so anything after the version still passes.
        EXPECT_EQ(request.target.substr(0, GetParam().expectedTarget.size()),
                  GetParam().expectedTarget)
            << request.target;
        EXPECT_EQ(request.Header("User-Agent"), "web-installer/2.1.0.7") << request.target;
    }
}

INSTANTIATE_TEST_SUITE_P(Queries, DecoratedRequestTest,
                         ::testing::ValuesIn(std::vector<WireCase>{
                             {"/setup", "/setup?web_ver=2.1.0.7"},
                             {"/setup?lang=en", "/setup?lang=en&web_ver=2.1.0.7"},
                         }));

// The server names the download after a file of the data folder, or a
// hidden file: the download gets a safe name of its own and the log is
// untouched, with the installer's built-in local name and without it (the
// engine's naming, with the installer's "replace an existing file" setting).
struct ServerNameCase {
    std::string served;
    bool builtInName;
    std::string expected;
};

class ServerNameTest : public PackageDownloaderTest,
                       public ::testing::WithParamInterface<ServerNameCase> {};

TEST_P(ServerNameTest, NeitherHidesNorReplacesAFile) {
    const std::string logBefore = "an earlier run's log\n";
    // A log file with known contents is already present, so any overwrite by the download shows up
    // in the check below.
    testsupport::WriteFile(data.File("WebInstaller.log"), logBefore);
    HttpPeer peer;
    const std::string body(5000, 's');
    peer.Set("/setup",
             HttpPeer::Rule::File(body).Header(
                 "Content-Disposition", "attachment; filename=\"" + GetParam().served + "\""));
    auto downloader = Make({peer.Url("/setup")});
    if (GetParam().builtInName) {
        // The fourth field is the built-in local name that the download is expected to take over
        // the server's name.
        downloader->SetPackages(
            {{peer.Url("/setup"), "", static_cast<int64_t>(body.size()), "norvale-setup", {}}});
    }
    ASSERT_TRUE(downloader->Start());
    ASSERT_TRUE(recorder.WaitForReports(1, kTimeoutMs));
    const TaskList tasks = downloader->GetFinishedTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(Path(tasks[0]), data.File(GetParam().expected));
    EXPECT_EQ(testsupport::ReadFile(data.File(GetParam().expected)), body);
    EXPECT_EQ(testsupport::ReadFile(data.File("WebInstaller.log")), logBefore);
    // In every case, no hidden file named after the server's suggestion may appear.
    EXPECT_FALSE(Poco::File(data.File(".bashrc")).exists());
}

INSTANTIATE_TEST_SUITE_P(Names, ServerNameTest,
                         ::testing::ValuesIn(std::vector<ServerNameCase>{
                             {"WebInstaller.log", true, "norvale-setup"},
                             {".bashrc", true, "norvale-setup"},
                             {"WebInstaller.log", false, "WebInstaller (1).log"},
                             {".bashrc", false, "%2Ebashrc"},
                         }));

// The built-in mirrors reach the engine: with the package's own server
// gone, the file still comes whole from the mirror, asked with the version.
TEST_F(PackageDownloaderTest, APackageComesFromItsMirrorWhenItsServerIsGone) {
    HttpPeer mirror;
    const std::string body(20000, 'm');
    mirror.Set("/setup", HttpPeer::Rule::File(body));
    std::string deadUrl;
    {
        // The peer is destroyed when the block ends, so deadUrl names a server that is no longer
        // there.
        HttpPeer gone;
        deadUrl = gone.Url("/setup");
    }
    auto downloader = Make({deadUrl});
    const CInstallerSettings::Package package{
        deadUrl, "", static_cast<int64_t>(body.size()), "norvale-setup", {mirror.Url("/setup")}};
    downloader->SetPackages({package});
    ASSERT_TRUE(downloader->Start());
    ASSERT_TRUE(recorder.WaitForReports(1, kTimeoutMs));
    const TaskList tasks = downloader->GetFinishedTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(data.File("norvale-setup")), body);
    const std::vector<HttpPeer::Request> requests = mirror.Requests();
    ASSERT_FALSE(requests.empty());
    for (const HttpPeer::Request& request : requests) {
        EXPECT_EQ(request.target.substr(0, 22), "/setup?web_ver=2.1.0.7") << request.target;
    }
}

TEST(InstallerSettingsTest, TheBuildsMirrorListIsSplitAtSpaces) {
    // Runs of spaces and a trailing space produce no empty entries, and an empty string gives an
    // empty list.
    EXPECT_EQ(CInstallerSettings::SplitList(""), std::vector<std::string>{});
    EXPECT_EQ(CInstallerSettings::SplitList("http://a/x  https://b/y "),
              (std::vector<std::string>{"http://a/x", "https://b/y"}));
}

TEST_F(PackageDownloaderTest, ATaskThatCannotStartIsReportedFromWithinStart) {
    HttpPeer peer;  // no rule: every path answers 404
    auto downloader = Make({peer.Url("/setup")});
    // Shadows the fixture's log; the checks below read this capture.
    apptest::LogCapture log;
    EXPECT_FALSE(downloader->Start());
    // The log says what failed and where (the installer's URL carries its
    // version as a query).
    const auto refused = log.LinesWith("HTTP 404 Not Found from " + peer.Url("/setup?"));
    ASSERT_EQ(refused.size(), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_NE(refused[0].find(" (error -12404)"), std::string::npos) << refused[0];
    // Already there when Start returns: no waiting.
    const std::vector<apptest::DownloadRecorder::Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The report arrives on the thread that called Start, before Start returns.
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
    ASSERT_EQ(reports[0].errors.size(), 1u);
    EXPECT_EQ(reports[0].errors[0].code, -12404);
    EXPECT_FALSE(reports[0].errors[0].task.isNull());
    EXPECT_TRUE(downloader->GetFinishedTasks().empty());
}

TEST_F(PackageDownloaderTest, ACompletedTaskIsFinishedWithoutErrors) {
    apptest::PackageServer server;
    const std::string content(200000, 'x');
    auto downloader = Make({server.Publish("setup", content)});
    ASSERT_TRUE(downloader->Start());
    ASSERT_TRUE(recorder.WaitForReports(1, kTimeoutMs));
    EXPECT_TRUE(recorder.Reports()[0].errors.empty());
    const TaskList finished = downloader->GetFinishedTasks();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(Path(finished[0]), data.File("setup"));
    EXPECT_EQ(testsupport::ReadFile(data.File("setup")), content);
    EXPECT_DOUBLE_EQ(downloader->GetProgress(), 100.0);
}

TEST_F(PackageDownloaderTest, ATaskWhoseWorkersAllFailIsReportedAndItsOutputDeleted) {
    HttpPeer peer;
    // The probe learns size and range support; every worker request then fails.
    peer.Set("/setup", HttpPeer::Rule::File(std::string(5000, 'f')).Times(1));
    peer.Add("/setup", HttpPeer::Rule::Status(500));
    // A file already sits at the output path; the check at the end shows that a failed task
    // removes it as well.
    testsupport::WriteFile(data.File("setup"), "an older download");
    auto downloader = Make({peer.Url("/setup")});
    apptest::LogCapture log;
    ASSERT_TRUE(downloader->Start());
    ASSERT_TRUE(recorder.WaitForReports(1, kTimeoutMs));
    const DownloadErrors errors = recorder.Reports()[0].errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, -10609);
    // The log says how the download ended, with the last failure's account.
    const auto ended = log.LinesWith("Download failed: gave up after ");
    ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_NE(ended[0].find("the last: HTTP 500 Internal Server Error from " + peer.Url("/setup?")),
              std::string::npos)
        << ended[0];
    EXPECT_NE(ended[0].find(" (error -10609)"), std::string::npos) << ended[0];
    EXPECT_EQ(Path(errors[0].task), data.File("setup"));
    // The earlier file is gone along with the failed download's output.
    EXPECT_FALSE(Poco::File(data.File("setup")).exists());
    EXPECT_TRUE(downloader->GetFinishedTasks().empty());
}

TEST_F(PackageDownloaderTest, ATaskOfSizeZeroCountsAsComplete) {
    apptest::PackageServer server;
    auto downloader = Make({server.Publish("setup", "")});
    ASSERT_TRUE(downloader->Start());
    // No report is awaited: right after Start, an empty file already counts as 100 percent.
    EXPECT_DOUBLE_EQ(downloader->GetProgress(), 100.0);
}

struct EndCase {
    const char* name;
    downloader::TaskOutcome outcome;
    // The error record's code; none for a completed task.
    bool recorded;
    int32_t code;
};

// A server whose "/setup" answers the first request (the probe) and then
// holds every body at its gate: a download from it never ends by itself.
std::string HeldSetup(testsupport::HttpPeer& peer, const std::string& bytes) {
    // The first rule goes in as a copy limited to one answer, so only the probe gets an ungated
    // answer. The unlimited gated rule added next answers every later request.
    testsupport::HttpPeer::Rule rule = testsupport::HttpPeer::Rule::File(bytes);
    peer.Add("/setup", testsupport::HttpPeer::Rule(rule).Times(1));
    rule.gated = true;
    peer.Add("/setup", rule);
    return peer.Url("/setup");
}

class TaskEndTest : public PackageDownloaderTest, public ::testing::WithParamInterface<EndCase> {};

// The task's terminal event decides, by its code alone, and only the first
// one counts: a repeated or late end reports nothing more.
TEST_P(TaskEndTest, TheFirstEndCountsWithItsCode) {
    testsupport::HttpPeer peer;
    auto downloader = Make({HeldSetup(peer, std::string(400000, 'c'))});
    ASSERT_TRUE(downloader->Start());
    // A Failed state change on its own reports nothing; only OnTaskEnd does.
    downloader->OnTaskStateChange(0, downloader::DownloadState::Failed);
    EXPECT_TRUE(recorder.Reports().empty());
    downloader->OnTaskEnd(0, GetParam().outcome);
    // A second end for the same task index 0, with a different code; it must not add a report.
    downloader->OnTaskEnd(0, downloader::TaskOutcome::Failed(-10606, "late"));
    const std::vector<apptest::DownloadRecorder::Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    if (GetParam().recorded) {
        ASSERT_EQ(reports[0].errors.size(), 1u);
        EXPECT_EQ(reports[0].errors[0].code, GetParam().code);
        EXPECT_EQ(Path(reports[0].errors[0].task), data.File("setup"));
        EXPECT_TRUE(downloader->GetFinishedTasks().empty());
    } else {
        EXPECT_TRUE(reports[0].errors.empty());
        EXPECT_EQ(downloader->GetFinishedTasks().size(), 1u);
    }
    // The real task's own end, when it comes, is not counted again.
    downloader.reset();
    EXPECT_EQ(recorder.Reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TaskEndTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        {"CombineFailed", downloader::TaskOutcome::Failed(-1003, "rename refused"), true, -1003},
        {"NotFound", downloader::TaskOutcome::Failed(-12404, ""), true, -12404},
        {"Stopped", downloader::TaskOutcome::Stopped(), true, common::kFileStop},
        {"Completed", downloader::TaskOutcome::Completed(), false, 0},
    }),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(PackageDownloaderTest, DestructionStopsTheDownloadAndKeepsItsSegmentFilesForTheNextStart) {
    testsupport::HttpPeer peer;
    auto downloader = Make({HeldSetup(peer, std::string(400000, 'd'))});
    ASSERT_TRUE(downloader->Start());
    // While the body is held, the segment file and its header file sit next to the output path.
    // Both are expected to survive the reset below.
    ASSERT_TRUE(Poco::File(data.File("setup.qvsegment_0")).exists());
    ASSERT_TRUE(Poco::File(data.File("setup.qvsegment_0_header")).exists());
    downloader.reset();
    EXPECT_TRUE(Poco::File(data.File("setup.qvsegment_0")).exists());
    EXPECT_TRUE(Poco::File(data.File("setup.qvsegment_0_header")).exists());
    // A download ended by destruction reports nothing.
    EXPECT_TRUE(recorder.Reports().empty());
}

// The window's numbers count bytes as they arrive, not only once a writer's
// block of them is on the disk.
TEST_F(PackageDownloaderTest, TheBytesCountWhatHasArrived) {
    testsupport::HttpPeer peer;
    auto downloader = Make({HeldSetup(peer, std::string(400000, 'e'))});
    downloader->patient = true;
    ASSERT_TRUE(downloader->Start());
    // Lets 20000 bytes through the gate.
    peer.Allow(20000);
    // Waits for at least 20000 bytes; the exact check below then shows that nothing more got past
    // the gate.
    testsupport::Eventually([&] { return downloader->GetBytes().received >= 20000; }, kTimeoutMs);
    const CPackageDownloader::Bytes bytes = downloader->GetBytes();
    EXPECT_EQ(bytes.received, 20000);
    EXPECT_EQ(bytes.total, 400000);
    // 20000 of 400000 bytes is 5 percent.
    EXPECT_DOUBLE_EQ(downloader->GetProgress(), 5.0);
}

// The plan waits on a server that accepts and says nothing: the owner's
// thread still reads the progress at once, and the controller's end stops
// the plan instead of waiting out the server.
TEST_F(PackageDownloaderTest, AStartInTheBackgroundLeavesTheOwnerFreeAndEndsWithTheController) {
    testsupport::HttpPeer peer;
    testsupport::HttpPeer::Rule rule = testsupport::HttpPeer::Rule::File("x");
    // The server accepts the connection and sends nothing, so the size is never learned and total
    // stays 0.
    rule.silent = true;
    peer.Set("/setup", rule);
    auto downloader = Make({peer.Url("/setup")});
    // Unlike Start, this returns before the plan finishes, which is why the progress can be read
    // at once while the server is silent.
    downloader->StartInBackground();
    ASSERT_TRUE(peer.WaitForRequests(1, testsupport::TimeBound(30000)));
    const CPackageDownloader::Bytes bytes = downloader->GetBytes();
    EXPECT_EQ(bytes.received, 0);
    EXPECT_EQ(bytes.total, 0);
    EXPECT_EQ(downloader->GetProgress(), 0.0);
    downloader.reset();
    // Nothing is reported for a download its owner ended.
    EXPECT_TRUE(recorder.Reports().empty());
}

// A configuration step that throws, as the planner or the file library may.
class ThrowingDownloader : public CPackageDownloader {
  public:
    ThrowingDownloader(const std::string& folder, const std::vector<std::string>& urls, int code)
        : CPackageDownloader(folder, urls, "1.0.0.0"), code_(code) {}

  protected:
    Poco::SharedPtr<downloader::CConfig> MakeConfig() const override {
        // The code given to the constructor becomes the exception's code.
        throw Poco::IOException("disk gone", code_);
    }

  private:
    int code_;
};

struct ThrowCase {
    int exceptionCode;
    int32_t expectedCode;
};

class StartExceptionTest : public PackageDownloaderTest,
                           public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(StartExceptionTest, IsLoggedAndReportedAsTheEnd) {
    ThrowingDownloader downloader(data.Path(), {"http://127.0.0.1:9/setup"},
                                  GetParam().exceptionCode);
    downloader.SetListener(&recorder);
    EXPECT_FALSE(downloader.Start());
    const std::vector<apptest::DownloadRecorder::Report> reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].errors.size(), 1u);
    EXPECT_EQ(reports[0].errors[0].code, GetParam().expectedCode);
    EXPECT_EQ(log.LinesWith("disk gone").size(), 1u);
    // The line that mentions the exception starts with "error: ".
    EXPECT_EQ(log.LinesWith("disk gone").at(0).rfind("error: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, StartExceptionTest,
                         ::testing::ValuesIn(std::vector<ThrowCase>{{-1003, -1003}, {0, -1}}));

}  // namespace
}  // namespace webinstaller
