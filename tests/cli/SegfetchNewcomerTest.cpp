// segfetch as a newcomer from other download tools types it: no -d, "-d .",
// -o with a path or "-", a usage error's one line, a name that does not
// resolve, a resumed run's account and the progress line in a narrow
// terminal. Each case runs the real program against a scripted peer or
// nginx on loopback.

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TimeBound.h"

namespace clitest {
namespace {

using testsupport::HttpPeer;

constexpr int kRunTimeoutMs = 30000;
const char kName[] = "setup.bin";

std::string Body(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return bytes;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

// Where the file goes: the run's working folder is `here`, `dest` another
// folder; the arguments name them as {here} and {dest}.
struct DestinationCase {
    const char* name;
    std::vector<std::string> options;
    std::string printed;  // the path on standard output
    std::string saved;    // where the file is, relative to {here} or {dest}
};

class DestinationTest : public ::testing::TestWithParam<DestinationCase> {
  protected:
    std::string Expand(std::string text) const {
        for (const auto& [key, value] :
             {std::make_pair("{here}", here_.Path()), std::make_pair("{dest}", dest_.Path())}) {
            const auto at = text.find(key);
            if (at != std::string::npos) {
                text.replace(at, std::string(key).size(), value);
            }
        }
        return text;
    }

    testsupport::TempDir site_;
    testsupport::TempDir here_;
    testsupport::TempDir dest_;
};

TEST_P(DestinationTest, TheFileGoesWhereAskedAndItsPathIsPrinted) {
    const std::string body = Body(200000);
    testsupport::WriteFile(site_.File(kName), body);
    testsupport::Nginx nginx(site_.Path());
    Poco::File(here_.File("sub")).createDirectory();
    Poco::File(dest_.File("sub")).createDirectory();
    std::vector<std::string> args = {"-q", "-n", "4"};
    for (const std::string& option : GetParam().options) {
        args.push_back(Expand(option));
    }
    args.push_back(nginx.Url(std::string("/") + kName));

    const RunResult run = RunSegfetch(args, kRunTimeoutMs, {}, here_.Path());

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Expand(GetParam().printed) + "\n");
    EXPECT_EQ(testsupport::ReadFile(Expand(GetParam().saved)), body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationTest,
    ::testing::ValuesIn(std::vector<DestinationCase>{
        {"NoFolderIsTheCurrentOne", {}, "setup.bin", "{here}setup.bin"},
        {"Dot", {"-d", "."}, "setup.bin", "{here}setup.bin"},
        {"DotSlash", {"-d", "./"}, "setup.bin", "{here}setup.bin"},
        {"RelativeFolder", {"-d", "sub"}, "sub/setup.bin", "{here}sub/setup.bin"},
        {"OutputPathFromTheCurrentFolder", {"-o", "sub/x.bin"}, "sub/x.bin", "{here}sub/x.bin"},
        {"OutputPathFromTheFolderOfD",
         {"-d", "{dest}", "-o", "sub/x.bin"},
         "{dest}sub/x.bin",
         "{dest}sub/x.bin"},
        {"AbsoluteOutputPathWinsOverD",
         {"-d", "{here}", "-o", "{dest}sub/y.bin"},
         "{dest}sub/y.bin",
         "{dest}sub/y.bin"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

class OutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        body_ = Body(300000);
        peer_.Set("/setup.bin", HttpPeer::Rule::File(body_));
    }

    std::string body_;
    HttpPeer peer_;
    testsupport::TempDir here_;
};

TEST_F(OutputTest, AnOutputPathInAFolderThatDoesNotExistIsRefused) {
    const RunResult run = RunSegfetch({"-q", "-o", "missing/x.bin", peer_.Url("/setup.bin")},
                                      kRunTimeoutMs, {}, here_.Path());

    EXPECT_EQ(run.exitCode, 8) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.err,
              "segfetch: cannot save as missing/x.bin: the folder missing/ does not exist\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Entries(here_.Path()).empty());
    EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(OutputTest, DashWritesTheCheckedFileToStandardOutputAndLeavesNothing) {
    testsupport::TempDir dest;
    for (const std::vector<std::string>& folder :
         {std::vector<std::string>{}, std::vector<std::string>{"-d", dest.Path()}}) {
        std::vector<std::string> args = {"-q", "-n", "3", "-o", "-"};
        args.insert(args.end(), folder.begin(), folder.end());
        args.push_back(peer_.Url("/setup.bin"));

        const RunResult run = RunSegfetch(args, kRunTimeoutMs, {}, here_.Path());

        ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
        EXPECT_TRUE(run.out == body_) << run.out.size() << " bytes on standard output";
        EXPECT_TRUE(Entries(here_.Path()).empty());
        EXPECT_TRUE(Entries(dest.Path()).empty());
    }
}

TEST_F(OutputTest, DashWritesNothingForAFileThatFailsItsChecksum) {
    const RunResult run = RunSegfetch(
        {"-q", "-o", "-", "--checksum", "sha-256=" + std::string(64, '0'), peer_.Url("/setup.bin")},
        kRunTimeoutMs, {}, here_.Path());

    EXPECT_EQ(run.exitCode, 9) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Entries(here_.Path()).empty());
}

// Sizes take the units of other download tools.
TEST_F(OutputTest, SizesTakeUnits) {
    const RunResult refused = RunSegfetch({"-q", "--max-size", "292k", peer_.Url("/setup.bin")},
                                          kRunTimeoutMs, {}, here_.Path());
    EXPECT_EQ(refused.exitCode, 10) << Describe(refused.exitCode, refused.err);
    EXPECT_NE(refused.err.find("(299008 bytes)"), std::string::npos) << refused.err;

    const RunResult fits =
        RunSegfetch({"-q", "--max-size", "293k", "--limit-rate", "100M", "--timeout", "2.5",
                     "--retry-wait", "0.5", "--min-speed", "1k", "--min-speed-time", "30",
                     "--max-time", "60", peer_.Url("/setup.bin")},
                    kRunTimeoutMs, {}, here_.Path());
    EXPECT_EQ(fits.exitCode, 0) << Describe(fits.exitCode, fits.err);
    EXPECT_EQ(testsupport::ReadFile(here_.File(kName)), body_);
}

// A usage error is its line and where to read more; a URL's password in it
// is masked as in every other message.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, IsOneLineAndAPointerToTheHelp) {
    const RunResult run = RunSegfetch(GetParam().args, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 2) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.err,
              "segfetch: " + GetParam().line + "\nTry 'segfetch --help' for more information.\n");
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::ValuesIn(std::vector<UsageCase>{
        {"NoUrl", {}, "no URL given"},
        {"MillisecondsAreNotSeconds",
         {"--timeout", "0", "http://h/f"},
         "--timeout: not a time from 0.001 to 86400 seconds: 0"},
        {"UrlAsAValue",
         {"-n", "http://bob:S3cr3tPW@host/f"},
         "-n: not a number from 1 to 64: http://bob:****@host/f"},
        {"UrlAsTheTimeout",
         {"--timeout", "http://bob:S3cr3tPW@host/f"},
         "--timeout: not a time from 0.001 to 86400 seconds: http://bob:****@host/f"},
        {"UrlAfterAnUnknownOption",
         {"--bogus=http://bob:S3cr3tPW@host/f"},
         "unknown option --bogus=http://bob:****@host/f"},
        {"UrlTakenAsAnOption",
         {"-ttp://bob:S3cr3tPW@host/f"},
         "unknown option -ttp://bob:****@host/f"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A typing error in a host name is not a passing fault: with retries that
// would wait at least half a minute, the run still ends at once.
TEST(UnknownHostTest, FailsOnTheFirstTryWithItsOwnStatus) {
    testsupport::TempDir dest;
    const Poco::Timestamp started;

    const RunResult run = RunSegfetch({"-q", "-d", dest.Path(), "--retries", "5", "--retry-wait",
                                       "60", "http://no-such-host.invalid/setup.bin"},
                                      kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 3) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.err,
              "segfetch: cannot connect to no-such-host.invalid:80: host not found (error "
              "-10503)\n");
    EXPECT_LT(started.elapsed(), testsupport::TimeBound(20000000));
}

// A run stopped once part of the file is here (its progress line shows
// it); the second run says how much was already here, and ends with the
// size, the time and the speed. On a pipe the progress comes as plain lines.
// A run of a 4 MiB file stopped once part of it is here (its progress line
// shows it): half the file comes, the rest waits at the peer's gate until
// the run is stopped.
class ResumeTest : public ::testing::Test {
  protected:
    static constexpr size_t kSize = 4 * 1024 * 1024;

    ResumeTest() : body_(Body(kSize)) {
        testsupport::HttpPeer::Rule rule = testsupport::HttpPeer::Rule::File(body_);
        rule.Header("ETag", "\"r1\"");
        peer_.Add(std::string("/") + kName, testsupport::HttpPeer::Rule(rule).Times(1));  // probe
        rule.gated = true;
        peer_.Add(std::string("/") + kName, rule);
        peer_.Allow(kSize / 2);
        args_ = {"-n", "1", "-d", dest_.Path(), peer_.Url(std::string("/") + kName)};
    }

    void StopHalfway() {
        SegfetchRunner first(args_);
        // The last plain line shows bytes of the file.
        ASSERT_TRUE(first.WaitUntil(
            [&] {
                const std::string err = first.Err();
                const auto line = err.rfind('\n', err.size() - 2);
                const std::string last = err.substr(line == std::string::npos ? 0 : line + 1);
                return last.find(" / 4.0 MiB") != std::string::npos && last.rfind("0% 0 B", 0) != 0;
            },
            kRunTimeoutMs))
            << first.Err();
        first.Signal(SIGINT);
        ASSERT_EQ(first.WaitForExit(kRunTimeoutMs), 130) << first.Err();
        EXPECT_EQ(first.Err().find("resuming"), std::string::npos) << first.Err();
        EXPECT_EQ(first.Err().find('\r'), std::string::npos) << "a pipe gets plain lines";
        peer_.OpenGate();
    }

    const std::string body_;
    testsupport::HttpPeer peer_;
    testsupport::TempDir dest_;
    std::vector<std::string> args_;
};

// The second run says how much was already here, and ends with the size,
// the time and the speed. On a pipe the progress comes as plain lines.
TEST_F(ResumeTest, SaysHowMuchWasAlreadyHere) {
    ASSERT_NO_FATAL_FAILURE(StopHalfway());
    const RunResult second = RunSegfetch(args_, kRunTimeoutMs);

    ASSERT_EQ(second.exitCode, 0) << Describe(second.exitCode, second.err);
    const std::string kBegins = "resuming: ";
    const std::string kEnds = " of 4.0 MiB already here\n";
    const std::string first_line = second.err.substr(0, second.err.find('\n') + 1);
    EXPECT_EQ(first_line.rfind(kBegins, 0), 0u) << second.err;
    EXPECT_GT(first_line.size(), kBegins.size() + kEnds.size()) << second.err;
    EXPECT_NE(first_line.find(kEnds), std::string::npos) << second.err;
    EXPECT_EQ(first_line.find("resuming: 0 B"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("\n4.0 MiB in "), std::string::npos) << second.err;
    EXPECT_EQ(testsupport::ReadFile(dest_.File(kName)), body_);
}

// The ledger of the stopped run damaged on disk: it is not followed and
// does not block the download either; the run says so, starts anew and
// leaves the whole file.
TEST_F(ResumeTest, ADamagedLedgerIsSetAsideAndTheRunStartsAnew) {
    ASSERT_NO_FATAL_FAILURE(StopHalfway());
    const std::string header = dest_.File(std::string(kName) + ".qvsegment_0_header");
    std::string bytes = testsupport::ReadFile(header);
    ASSERT_GT(bytes.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
        bytes[i] = static_cast<char>(~bytes[i]);
    }
    testsupport::WriteFile(header, bytes);

    const RunResult second = RunSegfetch(args_, kRunTimeoutMs);

    EXPECT_EQ(second.exitCode, 0) << Describe(second.exitCode, second.err);
    EXPECT_NE(second.err.find("segfetch: warning: the record of an earlier download (" + header +
                              ") is damaged: starting anew"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("resuming: "), std::string::npos) << second.err;
    EXPECT_EQ(testsupport::ReadFile(dest_.File(kName)), body_);
}

// segfetch with its standard error on a pseudo-terminal of `columns`
// columns; what it drew there.
class TerminalRun {
  public:
    TerminalRun(const std::vector<std::string>& arguments, int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        int terminal = -1;
        if (::openpty(&master_, &terminal, nullptr, nullptr, &size) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(terminal, STDERR_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                     "ALL_PROXY", "COLUMNS"}) {
                ::unsetenv(name);
            }
            std::vector<char*> argv = {const_cast<char*>(SEGFETCH_PATH)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(SEGFETCH_PATH, argv.data());
            ::_exit(127);
        }
        ::close(terminal);
    }
    ~TerminalRun() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what is drawn until condition holds or the program has ended;
    // false after timeoutMs.
    bool ReadUntil(const std::function<bool(const std::string&)>& condition, int timeoutMs) {
        const Poco::Timestamp started;
        while (!condition(drawn_)) {
            const auto left = timeoutMs - static_cast<int>(started.elapsed() / 1000);
            pollfd ready{master_, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, left) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return condition(drawn_);  // the program has ended
            }
            drawn_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status once it has ended and its drawing is read.
    int Wait(int timeoutMs) {
        ReadUntil([](const std::string&) { return false; }, timeoutMs);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
        }
        return status_;
    }
    bool Started() const { return pid_ > 0; }
    const std::string& Drawn() const { return drawn_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string drawn_;
};

// The pieces of the drawing between carriage returns and line breaks, the
// "clear to the end of the line" sequence taken out.
std::vector<std::string> Pieces(const std::string& drawn) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (drawn.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else if (drawn[i] == '\r' || drawn[i] == '\n') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += drawn[i];
        }
    }
    pieces.push_back(piece);
    return pieces;
}

TEST(NarrowTerminalTest, TheProgressLineFitsAndIsRedrawnInPlace) {
    constexpr int kColumns = 50;
    const std::string body = Body(3 * 1024 * 1024);
    HttpPeer peer;
    peer.Add("/setup.bin", HttpPeer::Rule::File(body).Times(1));
    HttpPeer::Rule held = HttpPeer::Rule::File(body);
    held.stall = true;  // the head, then nothing until released
    peer.Add("/setup.bin", held.Times(1));
    peer.Add("/setup.bin", HttpPeer::Rule::File(body));
    testsupport::TempDir dest;

    TerminalRun run({"-n", "1", "--retry-wait", "0.01", "-d", dest.Path(), peer.Url("/setup.bin")},
                    kColumns);
    ASSERT_TRUE(run.Started());
    // Two updates while the answer is held: the line is drawn again in place.
    const bool redrawn = run.ReadUntil(
        [](const std::string& drawn) { return std::count(drawn.begin(), drawn.end(), '\r') >= 2; },
        testsupport::TimeBound(10000));
    peer.ReleaseStalls();
    const int status = run.Wait(kRunTimeoutMs);

    EXPECT_TRUE(redrawn) << run.Drawn();
    EXPECT_EQ(status, 0) << run.Drawn();
    bool bar = false;
    for (const std::string& piece : Pieces(run.Drawn())) {
        EXPECT_LT(piece.size(), static_cast<size_t>(kColumns)) << "[" << piece << "]";
        bar = bar || (piece.find("] 0% 0 B / 3.0 MiB") != std::string::npos && piece[0] == '[');
    }
    EXPECT_TRUE(bar) << run.Drawn();
    EXPECT_NE(run.Drawn().find("\n3.0 MiB in "), std::string::npos) << run.Drawn();
    EXPECT_EQ(testsupport::ReadFile(dest.File(kName)), body);
}

}  // namespace
}  // namespace clitest
