/*
 * Starts the built installer as a child process against a loopback package server and checks what
 * it leaves behind: the exit status, the setup program's standard output, the terminal text on
 * standard error, and the log in the data folder. gtest builds a new fixture for each test, so
 * every test gets fresh temporary folders for the data root and the working folder. RunInstaller
 * puts the server's URL and the data root into the child's environment. The cases cover a good
 * download, a German locale, a user who is not root, a digest mismatch, an unreachable server and
 * a data folder that others can write.
 */
#include <Poco/File.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "InstallerRun.h"
#include "PackageServer.h"
#include "app/CWebInstallerDlg.h"
#include "app/DataFolder.h"
#include "common/ResultCodes.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

// Each run is killed after 30 s. Its exited flag then stays false, so ASSERT_TRUE(run.exited)
// fails instead of the test hanging.
constexpr int kTimeoutMs = 30000;

// The test build of the installer program: it takes the server's URL and
// the data root from the environment and has the digest of the
// demonstration setup program built in. No display: the terminal view.
class InstallerProgramTest : public ::testing::Test {
  protected:
    using Run = apptest::InstallerRun;

    // With asNobody, the program runs as the user nobody (through setpriv).
    Run RunInstaller(const std::string& url, const Poco::Process::Env& extra = {},
                     bool asNobody = false) {
        // These two are set first. A range insert into the map keeps keys that already exist, so
        // `extra` cannot replace the URL or the data root.
        Poco::Process::Env env{{"WEBINSTALLER_TEST_URL", url},
                               {"WEBINSTALLER_TEST_DATA_ROOT", root.Path()}};
        env.insert(extra.begin(), extra.end());
        return apptest::RunInstaller(env, work.Path(), asNobody, kTimeoutMs);
    }

    // The path ends in a separator, so the file names below are appended to it directly.
    std::string DataFolder() const { return DataFolderPath(root.Path(), "Norvale"); }
    std::string Log() const { return testsupport::ReadFile(DataFolder() + "WebInstaller.log"); }
    static std::string DemoSetup() {
        return testsupport::ReadFile(testsupport::SourcePath("tools/demo/demo-setup.sh"));
    }

    testsupport::TempDir root;
    testsupport::TempDir work;
};

TEST_F(InstallerProgramTest, DownloadsRunsTheSetupOnceAndExits) {
    apptest::PackageServer server;
    const Run run = RunInstaller(server.Publish("demo-setup.sh", DemoSetup()));
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, 0) << run.terminal;
    EXPECT_TRUE(std::regex_match(
        run.output,
        std::regex("Demonstration setup program started with arguments: /AID 0 /D1 [0-9]+\n")))
        << run.output;
    // The downloaded setup file must be gone from the data folder after it has run.
    EXPECT_FALSE(Poco::File(DataFolder() + "demo-setup.sh").exists());
    const std::string log = Log();
    // The first record, after the file channel's own "# Log file created" line.
    std::istringstream lines(log);
    std::string first;
    // Lines starting with "# " are skipped. If every line does, std::getline leaves `first` empty
    // and the match below fails.
    while (std::getline(lines, first) && first.rfind("# ", 0) == 0) {
    }
    // The header record: a date, a time, Error priority, a bracketed number, then the test's
    // title.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[-0-9]+ [:0-9]+ \\[Error\\]\\[[0-9]+\\]WebInstaller Test Log")))
        << log;
    // The server-down test expects a "Name: " warning, and a good run must log none. In the search
    // below, `.` does not match a line end, so each `.*` covers only the next record's timestamp
    // prefix. The four records must therefore sit on adjacent lines, in this order.
    EXPECT_EQ(log.find("Name: "), std::string::npos) << log;
    // The account of the run, in order.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\\[Information\\]\\[[0-9]+\\]Downloading http://127\\.0\\.0\\.1:[0-9]+/"
                        "demo-setup\\.sh \\([0-9]+ bytes\\)\n"
                        ".*\\[Information\\]\\[[0-9]+\\]Downloaded .*demo-setup\\.sh: [0-9]+ "
                        "bytes over [0-9]+ connections in [0-9]+\\.[0-9] s, .*/s on average\n"
                        ".*\\[Information\\]\\[[0-9]+\\]Verified .*demo-setup\\.sh: SHA-256 "
                        "[0-9a-f]{64}\n"
                        ".*\\[Information\\]\\[[0-9]+\\]The setup program .*demo-setup\\.sh "
                        "ended: exit status 0\n")))
        << log;
    // rfind(text, 0) == 0 is a starts-with test: the terminal output must begin with the wait
    // message, including the space before its first line end.
    EXPECT_EQ(run.terminal.rfind("Please wait while the Install Wizard downloads Norvale. \n"
                                 "This may take several minutes.\n",
                                 0),
              0u)
        << run.terminal;
}

// A German locale of the test's own (the machine need not have one): the
// locale's definition compiled into a folder that LOCPATH names.
std::string GermanLocaleFolder(const testsupport::TempDir& folder) {
    // Compiles the locale into `folder`/de_DE.UTF-8 with all output discarded. The path is
    // single-quoted for the shell.
    const int status = std::system(
        ("localedef -i de_DE -f UTF-8 '" + folder.File("de_DE.UTF-8") + "' >/dev/null 2>&1")
            .c_str());
    // A nonzero status, for example when localedef is missing, gives an empty string, and the
    // caller asserts on that.
    return status == 0 ? folder.Path() : std::string();
}

// Under LANG=de_DE.UTF-8 the installer speaks German: the message, the state
// lines and the progress line come from the German catalogue.
TEST_F(InstallerProgramTest, SpeaksGermanUnderAGermanLocale) {
    testsupport::TempDir locales;
    const std::string locpath = GermanLocaleFolder(locales);
    ASSERT_FALSE(locpath.empty()) << "localedef could not build de_DE.UTF-8 (package locales)";
    apptest::PackageServer server;
    // An empty LC_ALL and LANGUAGE leave LANG to choose the language. LOCPATH makes the C library
    // look for the locale in the folder built above.
    const Run run = RunInstaller(
        server.Publish("demo-setup.sh", DemoSetup()),
        {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}, {"LOCPATH", locpath}});
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, 0) << run.terminal;
    EXPECT_EQ(run.terminal.rfind("Bitte warten Sie, während der Installationsassistent Norvale "
                                 "herunterlädt. \nDies kann einige Minuten dauern.\n",
                                 0),
              0u)
        << run.terminal;
    // The state line ends with the single-character ellipsis U+2026, not three dots.
    EXPECT_NE(run.terminal.find("Verbindung wird hergestellt \u2026\n"), std::string::npos)
        << run.terminal;
    EXPECT_NE(run.terminal.find("Fortschritt: 100% ("), std::string::npos) << run.terminal;
    // No English progress line may be left over alongside the German one.
    EXPECT_EQ(run.terminal.find("Progress"), std::string::npos) << run.terminal;
}

// Started by an ordinary user on a terminal: nothing is downloaded, and the
// message says it must run as administrator and how to start it.
TEST_F(InstallerProgramTest, AnOrdinaryUserIsToldToStartItAsAdministrator) {
    apptest::PackageServer server;
    // The third argument runs the program as nobody, through setpriv.
    const Run run = RunInstaller(server.Publish("demo-setup.sh", DemoSetup()), {}, true);
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, CWebInstallerDlg::kExitNotAdministrator) << run.terminal;
    // The whole terminal text must match exactly. WEBINSTALLER_TEST_PROGRAM is the program path
    // supplied at build time, so the hint names the real command.
    EXPECT_EQ(run.terminal, std::string("Installer: The installer must run as administrator "
                                        "(root). Start it with:\nsudo ") +
                                WEBINSTALLER_TEST_PROGRAM + "\n");
    // The refusal comes before the data folder is created, and the setup program never runs.
    EXPECT_FALSE(Poco::File(DataFolder()).exists());
    EXPECT_EQ(run.output, "");
}

TEST_F(InstallerProgramTest, AFileWithAnotherDigestIsNotRun) {
    apptest::PackageServer server;
    // The built-in size, another content.
    std::string changed = DemoSetup();
    // The length is unchanged, so the size check passes and only the digest comparison can refuse
    // the file. It is still downloaded, then removed.
    changed.back() = ' ';
    const Run run = RunInstaller(server.Publish("demo-setup.sh", changed));
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, CWebInstallerDlg::kExitNotVerified) << run.terminal;
    EXPECT_NE(run.terminal.find(CWebInstallerDlg::FailureMessage(common::kDigestMismatch)),
              std::string::npos)
        << run.terminal;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(Poco::File(DataFolder() + "demo-setup.sh").exists());
    const std::string log = Log();
    EXPECT_NE(log.find("[Error]"), std::string::npos);
    EXPECT_NE(log.find("SHA-256 of " + DataFolder() + "demo-setup.sh is "), std::string::npos)
        << log;
    EXPECT_NE(log.find(": the setup program is not run"), std::string::npos) << log;
}

TEST_F(InstallerProgramTest, WithTheServerDownItLogsWhyAndExits) {
    // Nothing listens on a free loopback port, so the download cannot connect.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/demo-setup.sh";
    const Run run = RunInstaller(url);
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, CWebInstallerDlg::kExitDownloadFailed);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(std::regex_search(
        Log(), std::regex("\\[Warning\\]\\[[0-9]+\\]Name: : No network or host not found\n")))
        << Log();
    EXPECT_NE(run.terminal.find(CWebInstallerDlg::FailureMessage(common::kHostNotFound)),
              std::string::npos)
        << run.terminal;
}

TEST_F(InstallerProgramTest, AFolderOthersCanWriteIsRefusedAndNothingRuns) {
    apptest::PackageServer server;
    // The data folder is created beforehand and opened to everyone (0777), so the installer's
    // folder check refuses it.
    Poco::File(DataFolder()).createDirectories();
    ASSERT_EQ(::chmod(DataFolder().c_str(), 0777), 0);
    const Run run = RunInstaller(server.Publish("demo-setup.sh", DemoSetup()));
    ASSERT_TRUE(run.exited) << run.terminal;
    EXPECT_EQ(run.status, CWebInstallerDlg::kExitFolderRefused);
    // The message names the folder without its trailing separator. For example, ".../Norvale/"
    // becomes ".../Norvale" through the substr.
    EXPECT_NE(run.terminal.find("Error when creating directory " + DataFolder() + ": " +
                                DataFolder().substr(0, DataFolder().size() - 1) +
                                " is writable by other users"),
              std::string::npos)
        << run.terminal;
    EXPECT_EQ(run.output, "");
    std::vector<std::string> entries;
    // The folder must still be empty: not even a log file is written. That is why this test never
    // calls Log().
    Poco::File(DataFolder()).list(entries);
    EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(entries);
}

}  // namespace
}  // namespace webinstaller
