/*
 * Exercises the package installer end to end. The fixture publishes shell scripts through a
 * loopback nginx, downloads them with the real package downloader, and records each script's URL,
 * SHA-256 and size in the installer settings. Each test builds a CPackageInstaller from the
 * finished tasks and those settings, calls Go, and waits for the one finish report the install
 * recorder collects. It then checks the record file the scripts append to, the data folder and the
 * captured log. Settings are edited before the installer is constructed, and installers sit in
 * their own blocks so they are gone before results are checked.
 */
#include <Poco/File.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DownloadRecorder.h"
#include "InstallRecorder.h"
#include "LogCapture.h"
#include "PackageServer.h"
#include "app/CPackageDownloader.h"
#include "app/CPackageInstaller.h"
#include "downloader/task/CDownloadTask.h"
#include "support/TempDir.h"

namespace webinstaller {
namespace {

// Upper bound in milliseconds for every wait on a download report, an install report or a fifo
// poll, so a hung step fails the test instead of blocking it.
constexpr int kTimeoutMs = 30000;

// One row of Arguments inputs and the exact list expected back; an empty string means the value is
// not set.
struct ArgumentCase {
    std::string aid;
    std::string subaid;
    std::string time;
    std::vector<std::string> expected;
};

class ArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// Set values come back as flag/value pairs in the order /SUBAID, /AID, /D1, and unset ones are
// dropped entirely, so all-empty input gives an empty list.
TEST_P(ArgumentsTest, ListsOnlyTheValuesThatAreSet) {
    EXPECT_EQ(CPackageInstaller::Arguments(GetParam().aid, GetParam().subaid, GetParam().time),
              GetParam().expected);
}

// "0" counts as set: aid "0", subaid "" and time "1234" give {"/AID", "0", "/D1", "1234"}, because
// only the empty string drops a pair.
INSTANTIATE_TEST_SUITE_P(Values, ArgumentsTest,
                         ::testing::ValuesIn(std::vector<ArgumentCase>{
                             {"0", "", "1234", {"/AID", "0", "/D1", "1234"}},
                             {"0", "77", "1234", {"/SUBAID", "77", "/AID", "0", "/D1", "1234"}},
                             {"", "77", "", {"/SUBAID", "77"}},
                             {"", "", "", {}},
                         }));

// Setup programs downloaded for real (nginx, the download controller), so
// that the installer gets the tasks it gets in the program.
class PackageInstallerTest : public ::testing::Test {
  protected:
    // Downloads the programs (name, content); answers the finished tasks in
    // the order of the programs.
    TaskList Download(const std::vector<std::pair<std::string, std::string>>& programs) {
        // Each program gets a URL and a settings entry holding the digest and size of exactly the
        // bytes published. The installer's checks therefore pass unless a test later alters the
        // entry or the file.
        std::vector<std::string> urls;
        for (const auto& program : programs) {
            urls.push_back(server.Publish(program.first, program.second));
            settings.packages.push_back({urls.back(),
                                         apptest::Sha256Hex(program.second),
                                         static_cast<int64_t>(program.second.size()),
                                         "",
                                         {}});
        }
        // The downloader writes into the data folder, where the tests later look for
        // data.File(name) and where the programs are run.
        downloader = std::make_unique<CPackageDownloader>(data.Path(), urls, "1.0.0.0");
        downloader->SetListener(&downloads);
        EXPECT_TRUE(downloader->Start());
        // Only the first download report is awaited and inspected; each error it carries becomes a
        // test failure below.
        EXPECT_TRUE(downloads.WaitForReports(1, kTimeoutMs));
        TaskList tasks = downloader->GetFinishedTasks();
        // A missing task is reported here but still returned, so callers add their own ASSERT on
        // the size before indexing.
        EXPECT_EQ(tasks.size(), programs.size());
        const auto reports = downloads.Reports();
        for (const DownloadError& error : reports.at(0).errors) {
            ADD_FAILURE() << "download error " << error.code;
        }
        // The tasks are sorted by ascending task id, so the result does not depend on the order
        // GetFinishedTasks answers in.
        std::sort(tasks.begin(), tasks.end(),
                  [](TaskPtr a, TaskPtr b) { return a->GetTaskId() < b->GetTaskId(); });
        return tasks;
    }

    // The lines the scripts appended; tests that expect no run check that the file does not exist
    // rather than reading it.
    std::string Record() const { return testsupport::ReadFile(work.File("record")); }

    // Declared first, so it is constructed before the downloader and installers and destroyed
    // after them, and it catches every line they log.
    apptest::LogCapture log;
    // The download target and the folder the programs run in; probe and setup files are looked up
    // here.
    testsupport::TempDir data;
    // Kept apart from the data folder for the record file, fifos and link targets.
    testsupport::TempDir work;
    apptest::PackageServer server;
    apptest::DownloadRecorder downloads;
    apptest::InstallRecorder installs;
    // Held by the fixture, so the downloader lives for the whole test after Download has returned
    // its tasks.
    std::unique_ptr<CPackageDownloader> downloader;
    // Packages start empty and Download appends one entry per program. Tests change subaid or
    // packages[0].sha256 here before building an installer.
    CInstallerSettings settings{"Norvale", "", {}, "1.0.0.0", "0", ""};
};

// The subaid put into the settings and the record line expected before the "|folder" part.
struct RunCase {
    std::string subaid;
    std::string expectedLine;
};

class RunTest : public PackageInstallerTest, public ::testing::WithParamInterface<RunCase> {};

// One setup program is downloaded and run, with an optional subaid. The test checks its arguments
// and working folder, that its file is deleted, that the report comes from another thread, and the
// two log lines that describe the run.
TEST_P(RunTest, RunsTheProgramInTheDataFolderWithItsArgumentsAndDeletesIt) {
    const TaskList tasks = Download({{"setup", apptest::RecordingSetup(work.File("record"), "A")}});
    ASSERT_EQ(tasks.size(), 1u);
    settings.subaid = GetParam().subaid;
    {
        // Scoped so the installer is destroyed before the record and the data folder are
        // inspected.
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.SetDownloadTime("1234");
        installer.Go();
        // Blocks until the listener gets the finish report or the timeout passes; the ASSERT stops
        // the test on timeout.
        ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    }
    // data.Path() ends with a separator and pwd prints none, so the last character is cut:
    // "/tmp/d/" becomes "/tmp/d".
    const std::string folder = data.Path().substr(0, data.Path().size() - 1);
    // For subaid "77" the line is "A /SUBAID 77 /AID 0 /D1 1234|<folder>\n". This shows the time
    // given to SetDownloadTime and the data folder as the working directory.
    EXPECT_EQ(Record(), GetParam().expectedLine + "|" + folder + "\n");
    // The downloaded program is removed after it has run.
    EXPECT_FALSE(Poco::File(data.File("setup")).exists());
    EXPECT_EQ(installs.Count(), 1);
    // The report arrives on a thread other than the test's, so Go does not run the programs on the
    // caller's thread.
    EXPECT_NE(installs.Thread(), std::this_thread::get_id());
    // A normal run logs no problem lines.
    EXPECT_TRUE(log.Problems().empty()) << ::testing::PrintToString(log.Lines());
    // The account of the run: what was verified and how the program ended.
    EXPECT_EQ(log.LinesWith("information: Verified " + data.File("setup") + ": SHA-256 ").size(),
              1u)
        << ::testing::PrintToString(log.Lines());
    // Exactly one line gives the exit status of the program that ran.
    EXPECT_EQ(log.LinesWith("information: The setup program " + data.File("setup") +
                            " ended: exit status 0")
                  .size(),
              1u)
        << ::testing::PrintToString(log.Lines());
}

// Without a subaid, no /SUBAID pair appears; with "77", it comes first.
INSTANTIATE_TEST_SUITE_P(Affiliates, RunTest,
                         ::testing::ValuesIn(std::vector<RunCase>{
                             {"", "A /AID 0 /D1 1234"},
                             {"77", "A /SUBAID 77 /AID 0 /D1 1234"},
                         }));

// Two programs run in order. The first blocks on a fifo until the test releases it, which proves
// the second does not start while the first is still running.
TEST_F(PackageInstallerTest, TheSecondProgramStartsAfterTheFirstHasExited) {
    const std::string record = work.File("record");
    const std::string started = work.File("started");
    const std::string gate = work.File("gate");
    // The "started" fifo tells the test that the first program is running; the "gate" fifo holds
    // that program until the test writes a line.
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The first program says it runs, then waits for the gate before it ends.
    const std::string first = "#!/bin/sh\necho 'A begin' >>'" + record + "'\necho x >'" + started +
                              "'\nread line <'" + gate + "'\necho 'A end' >>'" + record + "'\n";
    // The second program leaves one line, so its position in the record shows when it started.
    const std::string second = "#!/bin/sh\necho 'B begin' >>'" + record + "'\n";
    const TaskList tasks = Download({{"first", first}, {"second", second}});
    ASSERT_EQ(tasks.size(), 2u);
    // O_NONBLOCK lets the read end open before any writer exists; without it, open would block,
    // because no program has started yet.
    const int startedFd = ::open(started.c_str(), O_RDONLY | O_NONBLOCK);
    // Read-write: the gate stays open (and its line buffered) whenever the
    // first program opens it.
    const int gateFd = ::open(gate.c_str(), O_RDWR);
    // Both descriptors are opened before Go, so neither fifo open in the scripts waits for the
    // test.
    ASSERT_GE(startedFd, 0);
    ASSERT_GE(gateFd, 0);

    CPackageInstaller installer(tasks, settings);
    installer.SetListener(&installs);
    installer.SetDownloadTime("5");
    installer.Go();
    // poll returns 1 once the first script has written to "started", by which time it has already
    // appended "A begin".
    pollfd wait{startedFd, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, kTimeoutMs), 1);
    // Only "A begin" is present: the second program has not started while the first waits on the
    // gate.
    EXPECT_EQ(Record(), "A begin\n");
    // Releases the first program: its read takes this line, it appends "A end" and exits.
    ASSERT_EQ(::write(gateFd, "go\n", 3), 3);
    ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    // "B begin" comes after "A end", so the second program started only after the first had
    // exited.
    EXPECT_EQ(Record(), "A begin\nA end\nB begin\n");
    EXPECT_FALSE(Poco::File(data.File("first")).exists());
    EXPECT_FALSE(Poco::File(data.File("second")).exists());
    ::close(startedFd);
    ::close(gateFd);
}

// An installer built and configured but never given Go runs nothing, sends no report and leaves
// the downloaded file in place.
TEST_F(PackageInstallerTest, AnInstallerDestroyedBeforeTheGoSignalRunsNothing) {
    const TaskList tasks = Download({{"setup", apptest::RecordingSetup(work.File("record"), "A")}});
    {
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.SetDownloadTime("1234");
    }
    // No record file means the setup script never ran.
    EXPECT_FALSE(Poco::File(work.File("record")).exists());
    EXPECT_EQ(installs.Count(), 0);
    // The file is kept, unlike after a run, where it is deleted.
    EXPECT_TRUE(Poco::File(data.File("setup")).exists());
}

// The digest put into the settings after the download, and the text the single error line must
// contain.
struct DigestCase {
    std::string digest;
    std::string why;
};

class UntrustedTest : public PackageInstallerTest,
                      public ::testing::WithParamInterface<DigestCase> {};

TEST_P(UntrustedTest, AProgramWithoutTheBuiltInDigestDoesNotRun) {
    const TaskList tasks = Download({{"setup", apptest::RecordingSetup(work.File("record"), "A")}});
    // Overwrites the digest recorded by Download, so the settings no longer describe the
    // downloaded bytes.
    settings.packages.at(0).sha256 = GetParam().digest;
    {
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.SetDownloadTime("1234");
        installer.Go();
        ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    }
    // The program did not run, and its file is still removed.
    EXPECT_FALSE(Poco::File(work.File("record")).exists());
    EXPECT_FALSE(Poco::File(data.File("setup")).exists());
    const std::vector<std::string> lines = log.LinesWith(GetParam().why);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.Lines());
    // rfind at position 0 tests for a prefix: the line must start with "error: ".
    EXPECT_EQ(lines[0].rfind("error: ", 0), 0u);
    EXPECT_NE(lines[0].find(data.File("setup")), std::string::npos);
    const std::string ending = ": the setup program is not run";
    // std::min keeps substr's start in range when the line is shorter than the ending; such a line
    // then fails the comparison.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), ending.size())), ending);
}

// An empty digest gives the "no digest built in" reason; 64 zeros give the mismatch reason, which
// quotes the expected value.
INSTANTIATE_TEST_SUITE_P(Digests, UntrustedTest,
                         ::testing::ValuesIn(std::vector<DigestCase>{
                             {"", "No SHA-256 digest is built in for "},
                             {std::string(64, '0'), ", expected " + std::string(64, '0')},
                         }));

// The file on disk changes after its digest was checked and before its
// program starts: what runs is still the program that was checked.
struct SwapCase {
    // Used as the test's name suffix by the name generator below.
    std::string name;
    // Puts `bytes` at `path`.
    void (*replace)(const std::string& path, const std::string& bytes);
};

class SwapAfterCheckTest : public PackageInstallerTest,
                           public ::testing::WithParamInterface<SwapCase> {};

// The verified hook runs after the digest check with the file's path, and replaces the file there.
// The record must still show only the checked program's line, so what runs is the content that was
// verified.
TEST_P(SwapAfterCheckTest, RunsTheCheckedProgram) {
    const TaskList tasks = Download({{"setup", apptest::RecordingSetup(work.File("record"), "A")}});
    ASSERT_EQ(tasks.size(), 1u);
    // A second recording script with a different tag, so a run of it would show up in the record.
    const std::string evil = apptest::RecordingSetup(work.File("record"), "EVIL");
    std::string swapped;
    {
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.SetDownloadTime("7");
        installer.SetVerifiedHook([&](const std::string& path) {
            GetParam().replace(path, evil);
            // Reads the path back to prove the replacement really reached the disk before the
            // program started.
            swapped = testsupport::ReadFile(path);
        });
        installer.Go();
        ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    }
    // The swap took effect on disk...
    EXPECT_EQ(swapped, evil);
    const std::string folder = data.Path().substr(0, data.Path().size() - 1);
    // ...yet the record holds only the "A" line with /D1 7, and nothing from the substitute.
    EXPECT_EQ(Record(), "A /AID 0 /D1 7|" + folder + "\n");
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwapAfterCheckTest,
                         ::testing::ValuesIn(std::vector<SwapCase>{
                             {"RenamedOver",
                              [](const std::string& path, const std::string& bytes) {
                                  // The substitute is written beside the file, made executable and
                                  // renamed over it, so the path now names a different file.
                                  testsupport::WriteFile(path + ".new", bytes);
                                  ::chmod((path + ".new").c_str(), 0700);
                                  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
                              }},
                             {"RewrittenInPlace",
                              [](const std::string& path, const std::string& bytes) {
                                  // Same file, new content (the old content is longer).
                                  testsupport::WriteFile(path, bytes);
                              }},
                         }),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                             // The case name becomes the test's name suffix.
                             return info.param.name;
                         });

// A downloaded file that is not the installer's own private regular file of
// the built-in size is not run, even with the right content.
struct UnsafeFileCase {
    // Used as the test's name suffix.
    std::string name;
    // Alters the downloaded file at `path` before the installer starts; `elsewhere` is a spare
    // path in the work folder.
    void (*prepare)(const std::string& path, const std::string& elsewhere);
    // Text the one refusal line in the log must contain.
    std::string why;
};

class UnsafeFileTest : public PackageInstallerTest,
                       public ::testing::WithParamInterface<UnsafeFileCase> {};

// Each case alters the downloaded file after download and before the installer is built. The
// program must not run, and exactly one report and one refusal line must still follow.
TEST_P(UnsafeFileTest, IsNotRun) {
    const TaskList tasks = Download({{"setup", apptest::RecordingSetup(work.File("record"), "A")}});
    ASSERT_EQ(tasks.size(), 1u);
    // Runs before the installer exists, so the change is in place by the time Go checks the file.
    GetParam().prepare(data.File("setup"), work.File("elsewhere"));
    {
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.Go();
        ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    }
    EXPECT_FALSE(Poco::File(work.File("record")).exists());
    // A refused program still ends with one finish report.
    EXPECT_EQ(installs.Count(), 1);
    EXPECT_EQ(log.LinesWith(GetParam().why).size(), 1u) << ::testing::PrintToString(log.Lines());
}

INSTANTIATE_TEST_SUITE_P(Files, UnsafeFileTest,
                         ::testing::ValuesIn(std::vector<UnsafeFileCase>{
                             {"ALink",
                              [](const std::string& path, const std::string& elsewhere) {
                                  // Moves the real file away and puts a symbolic link to it at the
                                  // old path. The installer's open fails instead of following the
                                  // link, hence "cannot open".
                                  ASSERT_EQ(::rename(path.c_str(), elsewhere.c_str()), 0);
                                  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
                              },
                              "cannot open the setup program"},
                             {"OfAnotherUser",
                              [](const std::string& path, const std::string&) {
                                  // Gives the file another owner; a gid of -1 leaves its group
                                  // unchanged.
                                  ASSERT_EQ(::chown(path.c_str(), 65534, static_cast<gid_t>(-1)),
                                            0);
                              },
                              "not a private regular file"},
                             {"WritableByOthers",
                              [](const std::string& path, const std::string&) {
                                  // Mode 0666 adds write permission for group and others.
                                  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                              },
                              "not a private regular file"},
                             {"WithASecondName",
                              [](const std::string& path, const std::string& elsewhere) {
                                  // A hard link gives the same file a second name, raising its
                                  // link count to 2.
                                  ASSERT_EQ(::link(path.c_str(), elsewhere.c_str()), 0);
                              },
                              "not a private regular file"},
                             {"LongerThanBuiltIn",
                              [](const std::string& path, const std::string&) {
                                  // Appending two bytes makes the file 2 bytes longer than the
                                  // size in the settings; the refusal expected is the size one.
                                  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                                  ASSERT_GE(fd, 0);
                                  EXPECT_EQ(::write(fd, "#\n", 2), 2);
                                  ::close(fd);
                              },
                              "bytes, expected "},
                         }),
                         [](const ::testing::TestParamInfo<UnsafeFileCase>& info) {
                             return info.param.name;
                         });

// Sets an environment variable for the scope.
class ScopedVariable {
  public:
    // The old value is copied into a std::string before setenv, because setenv may invalidate the
    // pointer getenv returned.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        ::setenv(name, value, 1);
    }
    // Restores the old value, or removes the variable if it was not set before, so later tests see
    // the environment they started with.
    ~ScopedVariable() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::string old_;
    // Distinguishes "unset" from "set to empty", which old_ alone cannot.
    bool had_ = false;
};

// windowShown goes to SetWindowShown; displayExpected says whether DISPLAY must reach the program.
struct ProbeCase {
    bool windowShown;
    bool displayExpected;
};

class StartedProgramTest : public PackageInstallerTest,
                           public ::testing::WithParamInterface<ProbeCase> {};

// The downloaded program is a probe that writes "probe-report" into the data folder as cwd=, arg=,
// fd= and env= lines. These lines show what the started program inherited.
TEST_P(StartedProgramTest, SeesACleanEnvironmentTheDataFolderAndOnlyTheStandardDescriptors) {
    const TaskList tasks = Download({{"setup", testsupport::ReadFile(WEBINSTALLER_SETUP_PROBE)}});
    ASSERT_EQ(tasks.size(), 1u);
    std::vector<std::string> report;
    {
        // Set in the test process for the installer's duration. The checks below expect LD_
        // variables and the marker to be dropped, PATH to be replaced, LC_ALL to be kept, and
        // DISPLAY to be kept only when the window is shown.
        const ScopedVariable preload("LD_PRELOAD", "/nonexistent/preload.so");
        const ScopedVariable libraries("LD_LIBRARY_PATH", "/nonexistent/lib");
        const ScopedVariable marker("WEBINSTALLER_TEST_MARKER", "leaked");
        const ScopedVariable path("PATH", "/nonexistent/bin");
        const ScopedVariable display("DISPLAY", ":77");
        const ScopedVariable locale("LC_ALL", "C.UTF-8");
        // A descriptor the installer's process holds open across exec.
        const int inherited = ::open("/dev/null", O_RDONLY);
        // At least 3: it lies past stdin, stdout and stderr, so its absence from the probe's fd=
        // lines is meaningful.
        ASSERT_GE(inherited, 3);
        {
            CPackageInstaller installer(tasks, settings);
            installer.SetListener(&installs);
            installer.SetDownloadTime("9");
            installer.SetWindowShown(GetParam().windowShown);
            installer.Go();
            ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
        }
        ::close(inherited);
    }
    // Splits the report into lines for the checks below.
    std::istringstream in(testsupport::ReadFile(data.File("probe-report")));
    for (std::string line; std::getline(in, line);) {
        report.push_back(line);
    }
    // True when one report line equals `line` exactly.
    const auto has = [&](const std::string& line) {
        return std::find(report.begin(), report.end(), line) != report.end();
    };
    // Every report line starting with `prefix`, in report order; rfind at position 0 tests for a
    // prefix.
    const auto prefixed = [&](const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : report) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    };
    // An empty report means the probe never ran; the installer's log is printed to show why.
    ASSERT_FALSE(report.empty()) << ::testing::PrintToString(log.Lines());
    // The program runs in the data folder, written without the trailing separator.
    EXPECT_TRUE(has("cwd=" + data.Path().substr(0, data.Path().size() - 1)));
    // Only /AID 0 and the download time are passed; no subaid is set.
    EXPECT_EQ(prefixed("arg="),
              (std::vector<std::string>{"arg=/AID", "arg=0", "arg=/D1", "arg=9"}));
    // Only descriptors 0, 1 and 2 reach the program, not the one opened above.
    EXPECT_EQ(prefixed("fd="), (std::vector<std::string>{"fd=0", "fd=1", "fd=2"}));
    // No LD_ variable reaches the program, although LD_PRELOAD and LD_LIBRARY_PATH were set.
    EXPECT_TRUE(prefixed("env=LD_").empty()) << ::testing::PrintToString(report);
    EXPECT_FALSE(has("env=WEBINSTALLER_TEST_MARKER=leaked"));
    // PATH is replaced by this fixed list instead of the caller's "/nonexistent/bin".
    EXPECT_EQ(prefixed("env=PATH="),
              std::vector<std::string>{
                  "env=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"});
    // HOME is present exactly once; its value is not checked.
    EXPECT_EQ(prefixed("env=HOME=").size(), 1u);
    // LC_ALL keeps the caller's value.
    EXPECT_TRUE(has("env=LC_ALL=C.UTF-8"));
    // DISPLAY passes only when the window is shown.
    EXPECT_EQ(has("env=DISPLAY=:77"), GetParam().displayExpected);
    // The probe's own file is deleted after it ran.
    EXPECT_FALSE(Poco::File(data.File("setup")).exists());
}

INSTANTIATE_TEST_SUITE_P(Views, StartedProgramTest,
                         ::testing::Values(ProbeCase{false, false}, ProbeCase{true, true}));

// The script deletes its own downloaded file, so the installer's later delete fails; that failure
// must give exactly one problem line.
TEST_F(PackageInstallerTest, AFileThatCannotBeDeletedLeavesOneLine) {
    // The program removes its downloaded file, so that the installer's delete fails.
    const TaskList tasks = Download({{"setup", "#!/bin/sh\nrm -f '" + data.File("setup") + "'\n"}});
    {
        CPackageInstaller installer(tasks, settings);
        installer.SetListener(&installs);
        installer.Go();
        ASSERT_TRUE(installs.WaitForReport(kTimeoutMs));
    }
    const std::vector<std::string> lines = log.Problems();
    ASSERT_EQ(lines.size(), 1u);
    // The one problem line must end with this text, with the path appended directly.
    const std::string ending = ": Fail to delete" + data.File("setup");
    ASSERT_GE(lines[0].size(), ending.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - ending.size()), ending);
}

}  // namespace
}  // namespace webinstaller
