// segfetch killed (SIGKILL) right after one connection took over part of a
// slow connection's range: the segment header on disk owns every byte once,
// counts only bytes that are in the segment file, and the next run completes
// the file byte for byte.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "SegfetchRunner.h"
#include "SegmentLedgerFile.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using Rule = testsupport::HttpPeer::Rule;
using Record = std::tuple<int64_t, int64_t, int64_t>;  // start, end, current

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kSize = 4 * kMiB;
constexpr int kTimeoutMs = 60000;

std::string Content(int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 4099) & 0xff);
    }
    return bytes;
}

// The records of a segment header file, empty while it cannot be read.
std::vector<Record> HeaderRecords(const std::string& path) {
    std::vector<Record> records;
    for (const SegmentRecord& record : SegmentRecords(path)) {
        records.emplace_back(record.start, record.end, record.current);
    }
    return records;
}

TEST(SplitCrashTest, KilledAfterASplitResumesByteForByte) {
    const std::string body = Content(kSize);
    testsupport::HttpPeer peer;
    // Nothing of the second half of the file comes, whoever asks for it: the
    // first connection ends its range and takes over the rest of the other's
    // answer, whose connection may then split that again (each connection
    // asks its whole range at once, so the first new record can be followed
    // by a second one at once); the records stay as they are until the kill.
    Rule held = Rule::File(body);
    held.gatedFrom = kSize / 2;
    peer.Set("/f.bin", held);
    testsupport::TempDir dest;
    const std::string output = dest.File("f.bin");
    const std::string header = output + ".qvsegment_0_header";
    const std::vector<std::string> args = {"-n", "2", "-d", dest.Path(), peer.Url("/f.bin")};

    {
        SegfetchRunner first(args);
        ASSERT_TRUE(first.WaitUntil([&] { return HeaderRecords(header).size() >= 3; }, kTimeoutMs))
            << "no split recorded; " << first.Err();
        first.Signal(SIGKILL);
        ASSERT_TRUE(first.WaitForExit(kTimeoutMs).has_value());
    }

    // What the killed run left: every byte owned by one record, and what a
    // record counts as written is in the segment file.
    std::vector<Record> records = HeaderRecords(header);
    ASSERT_GE(records.size(), 3u);
    std::sort(records.begin(), records.end());
    const std::string onDisk = testsupport::ReadFile(output + ".qvsegment_0");
    ASSERT_EQ(static_cast<int64_t>(onDisk.size()), kSize);
    int64_t expected = 0;
    for (const auto& [start, end, current] : records) {
        EXPECT_EQ(start, expected);
        expected = end;
        if (current == -1) {
            continue;
        }
        ASSERT_GE(current, start);
        ASSERT_LE(current, end);
        const auto from = static_cast<size_t>(start);
        const auto n = static_cast<size_t>(current - start);
        EXPECT_TRUE(onDisk.compare(from, n, body, from, n) == 0)
            << "record [" << start << ", " << end << ") counts bytes that are not on disk";
    }
    EXPECT_EQ(expected, kSize);
    // The split record starts above what the slow range had written.
    EXPECT_LT(std::get<1>(records[1]), kSize);

    // The next run, at full speed, completes from there.
    peer.Set("/f.bin", Rule::File(body));
    peer.OpenGate();
    const RunResult second = RunSegfetch(args, kTimeoutMs);
    ASSERT_EQ(second.exitCode, 0) << Describe(second.exitCode, second.err);
    EXPECT_EQ(second.out, output + "\n");
    EXPECT_TRUE(testsupport::ReadFile(output) == body);
}

}  // namespace
}  // namespace clitest
