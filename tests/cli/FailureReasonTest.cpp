// What segfetch says when the URL, the folder or the files of a resume are
// at fault: what failed, on which path or URL, and why, in the line before
// the code. Each case is the real failure: a URL Poco cannot read, a folder
// the user cannot write to, a size no file system can reserve, and the names
// of an interrupted download taken by something that is not its file.

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace {

using clitest::Describe;
using clitest::RunSegfetch;
using testsupport::HttpPeer;
using Rule = HttpPeer::Rule;

constexpr int kRunTimeoutMs = 30000;
constexpr int kNobody = 65534;

// ---------------------------------------------------------------------------
// URLs that cannot be read

struct MalformedCase {
    const char* name;
    std::string url;
    std::string why;  // what is wrong with it, as said
};
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedUrlTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedUrlTest, SaysWhatIsWrongWithTheUrl) {
    testsupport::TempDir dest;
    const clitest::RunResult run =
        RunSegfetch({"-q", "-d", dest.Path(), GetParam().url}, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 1) << Describe(run.exitCode, run.err);
    const std::string line =
        "segfetch: malformed URL " + GetParam().url + ": " + GetParam().why + " (error -10504)\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << "expected: " << line << "got: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, MalformedUrlTest,
    ::testing::ValuesIn(std::vector<MalformedCase>{
        {"PortOutOfRange", "http://127.0.0.1:99999/f", "bad or invalid port number: 99999"},
        {"PortNotANumber", "http://127.0.0.1:abc/f", "bad or invalid port number: abc"},
        {"UnterminatedIpv6Address", "http://[::1/f", "unterminated IPv6 address"},
    }),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The destination folder and the announced size

std::string ReadAll(Poco::Pipe& pipe) {
    Poco::PipeInputStream in(pipe);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// segfetch as a user who may not write to `folder` (root writes anywhere:
// it runs as nobody then).
// The sanitizers' options of this process, their suppression files copied
// into `copies` where any user may read them: the tree they come from may be
// private to its owner (a clone in a folder of mode 0700).
Poco::Process::Env SanitizerOptionsForAnyUser(const testsupport::TempDir& copies) {
    Poco::Process::Env env;
    for (const char* name : {"TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string options = value != nullptr ? value : "";
        const std::string key = "suppressions=";
        const auto at = options.find(key);
        if (at == std::string::npos) {
            continue;
        }
        const auto from = at + key.size();
        const auto to = std::min(options.find(':', from), options.size());
        const std::string copy = copies.File(name);
        testsupport::WriteFile(copy, testsupport::ReadFile(options.substr(from, to - from)));
        ::chmod(copy.c_str(), 0644);
        env[name] = options.replace(from, to - from, copy);
    }
    ::chmod(copies.Path().c_str(), 0755);
    return env;
}

clitest::RunResult RunWithoutWriteAccess(const std::string& folder,
                                         const std::vector<std::string>& arguments) {
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        return RunSegfetch(arguments, kRunTimeoutMs);
    }
    // nobody may look into the folder, not write to it.
    ::chmod(std::filesystem::path(folder).parent_path().parent_path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    std::vector<std::string> command = {"--reuid=" + std::to_string(kNobody),
                                        "--regid=" + std::to_string(kNobody), "--clear-groups",
                                        SEGFETCH_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const testsupport::TempDir copies;
    Poco::Pipe out;
    Poco::Pipe err;
    Poco::ProcessHandle handle =
        Poco::Process::launch("/usr/bin/setpriv", command, std::string(), nullptr, &out, &err,
                              SanitizerOptionsForAnyUser(copies));
    clitest::RunResult run;
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    run.exitCode = handle.wait();
    return run;
}

TEST(FolderFailureTest, AFolderThatCannotBeWrittenToSaysPermissionDenied) {
    HttpPeer peer;
    peer.Set("/setup.bin", Rule::File(std::string(50000, 's')));
    testsupport::TempDir dest;

    const clitest::RunResult run =
        RunWithoutWriteAccess(dest.Path(), {"-q", "-d", dest.Path(), peer.Url("/setup.bin")});

    EXPECT_EQ(run.exitCode, 8) << Describe(run.exitCode, run.err);
    const std::string expected =
        "segfetch: cannot create the segment header file " + dest.Path() + "setup.bin.qvsegment_";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("_header: Permission denied (error -10614)\n"), std::string::npos)
        << run.err;
}

TEST(FolderFailureTest, ASizeNoFileSystemCanHoldIsNamed) {
    HttpPeer peer;
    Rule huge = Rule::File(std::string(5000, 'h'));
    huge.ignoreRanges = true;
    huge.contentLength = "576460752303423488";
    peer.Set("/setup.bin", huge);
    testsupport::TempDir dest;

    const clitest::RunResult run =
        RunSegfetch({"-q", "-d", dest.Path(), peer.Url("/setup.bin")}, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 8) << Describe(run.exitCode, run.err);
    const std::string expected =
        "segfetch: cannot reserve the 576460752303423488 bytes the server announces for " +
        dest.Path() + "setup.bin.qvsegment_";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": File too large (error -10614)\n"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// A resume whose segment file is not the download's own file any more

struct PlantCase {
    const char* name;
    // Puts something else at the segment file's name.
    std::function<void(const std::string& segment)> plant;
    std::string why;
};
void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockedResumeTest : public ::testing::TestWithParam<PlantCase> {
  protected:
    // The segment file an interrupted download left in dest_ (killed while
    // the server held its answers).
    std::string Interrupt() {
        Rule held = Rule::File(std::string(300000, 'r'));
        held.stall = true;
        peer_.Set("/setup.bin", held);
        clitest::SegfetchRunner first(
            {"-q", "-n", "2", "-d", dest_.Path(), peer_.Url("/setup.bin")});
        std::string segment;
        const bool started = first.WaitUntil(
            [&] {
                segment = SegmentFile();
                return !segment.empty() && peer_.Requests().size() >= 3;
            },
            kRunTimeoutMs);
        first.Signal(SIGKILL);
        first.WaitForExit(kRunTimeoutMs);
        EXPECT_TRUE(started) << first.Err();
        peer_.ReleaseStalls();
        peer_.Set("/setup.bin", Rule::File(std::string(300000, 'r')));
        return segment;
    }

    std::string SegmentFile() const {
        for (const auto& entry : std::filesystem::directory_iterator(dest_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".qvsegment_") != std::string::npos &&
                name.find("_header") == std::string::npos) {
                return entry.path().string();
            }
        }
        return std::string();
    }

    HttpPeer peer_;
    testsupport::TempDir dest_;
};

TEST_P(BlockedResumeTest, NamesTheFileAndWhatIsThere) {
    const std::string segment = Interrupt();
    ASSERT_FALSE(segment.empty());
    ASSERT_EQ(0, ::unlink(segment.c_str()));
    GetParam().plant(segment);

    const clitest::RunResult run =
        RunSegfetch({"-q", "-n", "2", "-d", dest_.Path(), peer_.Url("/setup.bin")}, kRunTimeoutMs);

    // The kept segment file cannot be opened: a local file error.
    EXPECT_EQ(run.exitCode, 8) << Describe(run.exitCode, run.err);
    const std::string expected = "Cannot open " + segment + ": " + GetParam().why;
    EXPECT_NE(run.err.find(expected), std::string::npos)
        << "expected: " << expected << "\ngot: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, BlockedResumeTest,
    ::testing::ValuesIn(std::vector<PlantCase>{
        {"Fifo", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
         "a FIFO, refused"},
        {"Folder", [](const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); },
         "Is a directory"},
        {"SymbolicLink",
         [](const std::string& path) {
             testsupport::WriteFile(path + ".elsewhere", std::string(300000, 'e'));
             ASSERT_EQ(0, ::symlink((path + ".elsewhere").c_str(), path.c_str()));
         },
         "a symbolic link, refused"},
        {"HardLink",
         [](const std::string& path) {
             testsupport::WriteFile(path + ".elsewhere", std::string(300000, 'e'));
             ASSERT_EQ(0, ::link((path + ".elsewhere").c_str(), path.c_str()));
         },
         "a hard link, refused"},
    }),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.name; });

}  // namespace
