// Requests sized to the path. Through a link with a long round trip and a
// pace per connection (tools/linkemu in front of nginx), and against nginx's
// per-request allowance (limit_rate: each request's first second goes out at
// once), segfetch asks each connection's bytes in few large requests: the
// connections make no more than one request per second of the time their
// bytes take at the connection's rate, plus each one's first. The verdict counts requests
// in nginx's access log; the rate only says how many seconds a connection's
// bytes are worth, so a slower machine changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SegfetchRunner.h"
#include "support/Nginx.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using testsupport::Nginx;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int kRunTimeoutMs = 60000;

struct PathCase {
    const char* name;
    int rttMs;           // through the link emulator when > 0
    int64_t connRate;    // the emulator's pace per connection, bytes/s (0: none)
    int64_t serverRate;  // nginx's limit_rate, bytes/s (0: none)
    int64_t size;
    int connections;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// The link emulator in front of a server: prints its port when ready.
std::unique_ptr<testsupport::PeerProcess> StartLink(int serverPort, const PathCase& c) {
    return std::make_unique<testsupport::PeerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{"-u", testsupport::SourcePath("tools/linkemu/linkemu.py"),
                                 "--listen", "0", "--to", "127.0.0.1:" + std::to_string(serverPort),
                                 "--rtt-ms", std::to_string(c.rttMs), "--conn-rate",
                                 std::to_string(c.connRate)});
}

struct Connection {
    int requests = 0;
    int64_t bytes = 0;
    std::string asked;  // each request: its range, bytes sent, arrival (ms into the run)
};

class SegfetchPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SegfetchPathTest, TheConnectionsAskAtMostOncePerSecondOfTheirBytes) {
    const PathCase& c = GetParam();
    testsupport::TempDir site;
    testsupport::TempDir dest;
    std::string body(static_cast<size_t>(c.size), '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    }
    testsupport::WriteFile(site.File("f.bin"), body);
    Nginx::Options options;
    options.accessLog = true;
    options.rateLimit = c.serverRate;
    Nginx nginx(site.Path(), options);
    std::unique_ptr<testsupport::PeerProcess> link;
    std::string url = nginx.Url("/f.bin");
    if (c.rttMs > 0) {
        link = StartLink(nginx.Port(), c);
        url = "http://127.0.0.1:" + std::to_string(link->ReadPort(10000)) + "/f.bin";
    }

    const RunResult run = RunSegfetch(
        {"-q", "-n", std::to_string(c.connections), "-d", dest.Path(), url}, kRunTimeoutMs);
    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    ASSERT_TRUE(testsupport::ReadFile(dest.File("f.bin")) == body);

    // nginx logs a request when it ends, a moment after the client has it.
    std::map<int64_t, Connection> connections;
    int64_t served = 0;
    for (int attempt = 0; attempt < 500 && served < c.size; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // poll interval
        }
        connections.clear();
        served = 0;
        const std::vector<Nginx::AccessEntry> log = nginx.AccessLog();
        const int64_t firstMs = log.empty() ? 0 : log.front().startMs;
        for (const auto& entry : log) {
            Connection& connection = connections[entry.connection];
            connection.requests += 1;
            connection.bytes += entry.bodyBytes;
            connection.asked += " [" + entry.range + " sent " + std::to_string(entry.bodyBytes) +
                                " at " + std::to_string(entry.startMs - firstMs) + " ms]";
            served += entry.status == 206 ? entry.bodyBytes : 0;
        }
    }
    ASSERT_GE(served, c.size) << "nginx did not log the whole file";
    const int64_t rate = c.connRate > 0 ? c.connRate : c.serverRate;
    // Over the connections, at most one request per second of their bytes
    // plus each one's first. Not per connection: at the end a connection
    // that is done first may take over the last bytes of several answers
    // that wait for the server's next second, and which answers wait then is
    // the machine's timing, not the engine's choice.
    int requests = 0;
    int64_t allowed = 0;
    std::string asked;
    for (const auto& [id, connection] : connections) {
        requests += connection.requests;
        allowed += 1 + connection.bytes / rate;
        asked += "\nconnection " + std::to_string(id) + ":" + connection.asked;
    }
    EXPECT_LE(requests, allowed) << asked;
    // The probe, one request per connection, and a few answers taken over at
    // the end; pieces of a round trip's worth would be dozens per connection.
    EXPECT_LE(requests, 1 + 2 * c.connections) << requests << " requests" << asked;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SegfetchPathTest,
    ::testing::Values(PathCase{"RoundTrip80ms", 80, 2 * kMiB, 0, 16 * kMiB, 4},
                      PathCase{"PerRequestAllowance", 0, 0, 2 * kMiB, 16 * kMiB, 4}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
