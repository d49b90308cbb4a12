// segfetch downloading into a file system too small for the file: a 1 MiB
// tmpfs mounted for the test (root only; skipped otherwise). Whether the
// space runs out when the segment file is reserved (size known) or in the
// middle of the transfer (size not known, so nothing can be reserved), the
// download must end with exit 1, an error line and no output file; also when
// the file system is full before the download starts (no room even for the
// segment header file). The error line names the file and the system's reason.

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace {

using testsupport::HttpPeer;

// A tmpfs of the given size on a fresh folder; unmounted by the destructor.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& size) : folder_(base_.File("fs/")) {
        const std::string mkdir = "mkdir -p '" + folder_ + "'";
        const std::string mount = "mount -t tmpfs -o size=" + size + " tmpfs '" + folder_ + "'";
        if (geteuid() != 0) {
            reason_ = "mounting a tmpfs needs root";
        } else if (std::system(mkdir.c_str()) != 0 ||
                   std::system((mount + " 2>/dev/null").c_str()) != 0) {
            reason_ = "'" + mount + "' failed (no mount permission in this environment?)";
        } else {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            [[maybe_unused]] const int ignored = std::system(("umount '" + folder_ + "'").c_str());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return reason_; }
    const std::string& Folder() const { return folder_; }

  private:
    testsupport::TempDir base_;
    std::string folder_;
    bool mounted_ = false;
    std::string reason_;
};

struct Outcome {
    int exitCode = -1;  // 256 + N: ended by signal N
    std::string out;
    std::string err;
};

std::string ReadAll(Poco::Pipe& pipe) {
    Poco::PipeInputStream in(pipe);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs segfetch, ended by timeout(1) if it does not finish in time.
Outcome RunSegfetch(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"--signal=KILL", "60", SEGFETCH_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Poco::Pipe out;
    Poco::Pipe err;
    Poco::ProcessHandle handle =
        Poco::Process::launch("/usr/bin/timeout", command, nullptr, &out, &err);
    Outcome outcome;
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    outcome.exitCode = handle.wait();
    return outcome;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    return names;
}

struct FullDiskCase {
    const char* name;
    bool sizeKnown;   // false: no Content-Length and no ranges, nothing reserved
    bool fullBefore;  // the file system is filled up before the download starts
};

// Writes zeros into path until the file system refuses more.
void FillUp(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(64 * 1024, '\0');
    for (int i = 0; i < 1024 && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
    }
}

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, EndsWithAnErrorAndNoOutputFile) {
    SmallFileSystem fs("1m");
    if (!fs.Mounted()) {
        GTEST_SKIP() << fs.WhyNot();
    }
    // 3 MiB of varied bytes, three times the file system.
    std::string bytes(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    HttpPeer peer;
    HttpPeer::Rule rule = HttpPeer::Rule::File(bytes);
    if (!GetParam().sizeKnown) {
        rule.ignoreRanges = true;
        rule.contentLength = "omit";
    }
    peer.Set("/big.bin", rule);
    if (GetParam().fullBefore) {
        FillUp(fs.Folder() + "filler");
    }

    const Outcome outcome =
        RunSegfetch({"-q", "-d", fs.Folder(), "-o", "big.bin", "-n", "4", "--retries", "1",
                     "--retry-wait", "0.01", "--timeout", "5", peer.Url("/big.bin")});

    EXPECT_EQ(outcome.exitCode, 8) << (outcome.exitCode > 256 ? "ended by signal " : "exit ")
                                   << outcome.exitCode % 256 << "; stderr: " << outcome.err;
    EXPECT_NE(outcome.err.find(" (error -"), std::string::npos) << outcome.err;
    // What failed on which path, and the system's reason.
    EXPECT_NE(outcome.err.find(" " + fs.Folder() + "big.bin.qv"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(": No space left on device"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "an output path was reported";
    EXPECT_FALSE(Poco::File(fs.Folder() + "big.bin").exists());
    for (const auto& name : FolderEntries(fs.Folder())) {
        // Partial files may stay for a later resume; nothing named like an output.
        EXPECT_TRUE(name == "filler" || name.find(".qv") != std::string::npos)
            << "unexpected file " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest,
                         ::testing::Values(FullDiskCase{"SizeKnownReservationFails", true, false},
                                           FullDiskCase{"SizeUnknownWriteFails", false, false},
                                           FullDiskCase{"AlreadyFullSizeKnown", true, true},
                                           FullDiskCase{"AlreadyFullSizeUnknown", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
