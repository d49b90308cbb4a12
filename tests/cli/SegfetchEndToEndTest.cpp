// segfetch end to end: the real program against nginx on loopback. Every
// case compares the SHA-256 of what segfetch produced with the served file
// and looks at what is left in the destination folder. Interruptions are
// made while the transfer is visibly in progress (the segment header file
// shows written bytes), and what a later run fetched again is measured with
// nginx's access log.

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/File.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SegfetchRunner.h"
#include "SegmentLedgerFile.h"
#include "downloader/files/CFilePart.h"
#include "downloader/files/CPartLayout.h"
#include "downloader/types/CConfig.h"
#include "support/FtpServer.h"
#include "support/HttpPeer.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using testsupport::Nginx;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int kRunTimeoutMs = 30000;
constexpr int kProgressTimeoutMs = 10000;
// A resumed connection asks again for this many bytes before its resume point.
constexpr int64_t kResumeOverlap = 1000;
// The probe's ranged GET and anything else besides the segments' bodies.
constexpr int64_t kProbeBytes = 1024;
const char kName[] = "setup.bin";

// Pseudo-random bytes (xorshift64*); another seed gives another file, so a
// byte from the wrong offset or from an earlier version changes the digest.
std::string Content(int64_t size, uint64_t seed) {
    std::string bytes(static_cast<size_t>(size), '\0');
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t i = 0; i < bytes.size(); i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t word = state * 0x2545F4914F6CDD1DULL;
        std::memcpy(&bytes[i], &word, std::min<size_t>(8, bytes.size() - i));
    }
    return bytes;
}

std::string Sha256(const std::string& bytes) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// "" when the file cannot be read.
std::string Sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    Poco::DigestOutputStream digest(engine);
    Poco::StreamCopier::copyStream(in, digest);
    digest.close();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

int64_t FileSize(const std::string& path) {
    Poco::File file(path);
    return file.exists() ? static_cast<int64_t>(file.getSize()) : -1;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

int64_t NowMs() {
    return Poco::Timestamp().epochMicroseconds() / 1000;
}

// Sum and count of the "Downloaded file size: N Current offset: C" traces
// a run writes for its segments when it starts.
struct ResumeTraces {
    int64_t bytes = 0;
    int lines = 0;
};
ResumeTraces ReadResumeTraces(const std::string& err) {
    static const std::string kText = "Downloaded file size: ";
    ResumeTraces traces;
    for (size_t at = err.find(kText); at != std::string::npos; at = err.find(kText, at + 1)) {
        traces.bytes += std::stoll(err.substr(at + kText.size()));
        ++traces.lines;
    }
    return traces;
}

// What nginx served to requests that arrived at or after sinceMs.
struct Served {
    int64_t bodyBytes = 0;
    int partial = 0;  // 206 answers
    int refused = 0;  // 403 answers
    std::set<int64_t> rangeStarts;
};
Served ServedSince(const Nginx& nginx, int64_t sinceMs) {
    Served served;
    for (const auto& entry : nginx.AccessLog()) {
        if (entry.startMs < sinceMs) {
            continue;
        }
        served.bodyBytes += entry.bodyBytes;
        if (entry.status == 206) {
            ++served.partial;
            const auto equals = entry.range.find('=');
            if (equals != std::string::npos) {
                served.rangeStarts.insert(std::stoll(entry.range.substr(equals + 1)));
            }
        } else if (entry.status == 403) {
            ++served.refused;
        }
    }
    return served;
}

// nginx logs a request when it has ended, which may be a moment after the
// client saw the last byte: waits until at least `partial` ranged answers
// since sinceMs are logged.
Served WaitForServed(const Nginx& nginx, int64_t sinceMs, int partial) {
    const int64_t deadline = NowMs() + 5000;
    Served served = ServedSince(nginx, sinceMs);
    while (served.partial < partial && NowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
        served = ServedSince(nginx, sinceMs);
    }
    return served;
}

// Each connection started from its own planned part of the file; a start
// beyond those is a connection that took over the upper half of a range
// still being fetched. A range cut that way was sent in part after its new
// end (what was on the way when it stopped): at most the half taken over,
// which is never more than half a planned part.
void ExpectPlannedRanges(const Served& served, int64_t size, int connections) {
    const int64_t part = size / connections;
    for (int i = 0; i < connections; ++i) {
        EXPECT_EQ(served.rangeStarts.count(i * part), 1u) << "no request from " << i * part;
    }
    const auto extra = static_cast<int64_t>(served.rangeStarts.size()) - connections;
    EXPECT_GE(extra, 0);
    for (const int64_t first : served.rangeStarts) {
        EXPECT_GE(first, 0);
        EXPECT_LT(first, size);
    }
    EXPECT_LE(served.bodyBytes, size + kProbeBytes + std::max<int64_t>(extra, 0) * (part / 2))
        << extra << " ranges taken over";
}

// The requests from the index'th on: connection, range and bytes sent.
std::string Asked(const testsupport::HttpPeer& peer, size_t index) {
    std::string text;
    const auto requests = peer.Requests();
    for (size_t i = index; i < requests.size(); ++i) {
        text += "\n  #" + std::to_string(requests[i].connection) + " " +
                requests[i].Header("Range") + " sent " + std::to_string(requests[i].sent);
    }
    return text;
}

class SegfetchEndToEndTest : public ::testing::Test {
  protected:
    // Puts bytes on the site as name and returns them.
    std::string Serve(const std::string& bytes, const std::string& name = kName) {
        testsupport::WriteFile(site_.File(name), bytes);
        return bytes;
    }
    std::vector<std::string> Args(const std::string& url,
                                  std::vector<std::string> options = {}) const {
        options.insert(options.end(), {"-q", "-d", dest_.Path(), url});
        return options;
    }
    std::string Output(const std::string& name = kName) const { return dest_.File(name); }
    std::string SegmentHeader() const { return Output() + ".qvsegment_0_header"; }
    // The same command again, with traces: the whole file comes out, and the
    // run started each of its `connections` segments where the first one
    // left it (`kept` bytes in all).
    RunResult RunAgainAndExpectResumed(std::vector<std::string> args, const std::string& body,
                                       int connections, int64_t kept) const {
        args.insert(args.begin(), "-vv");
        const RunResult second = RunSegfetch(args, kRunTimeoutMs);
        EXPECT_EQ(second.exitCode, 0) << Describe(second.exitCode, second.err);
        EXPECT_EQ(second.out, Output() + "\n");
        EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
        EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
        const ResumeTraces traces = ReadResumeTraces(second.err);
        EXPECT_EQ(traces.lines, connections);
        EXPECT_EQ(traces.bytes, kept);
        return second;
    }

    // The site's file as the scripted peer serves it under kName, with
    // validators of `version`: the probe's answer in full, then answers
    // that pass only what the test allows (HttpPeer::Allow).
    void ServeGated(testsupport::HttpPeer& peer, int version) const {
        testsupport::HttpPeer::Rule rule;
        rule.file = site_.File(kName);
        rule.Header("ETag", "\"v" + std::to_string(version) + "\"")
            .Header("Last-Modified",
                    "Mon, 14 Dec 2026 10:00:" + std::to_string(10 + version) + " GMT");
        peer.Set("/" + std::string(kName), testsupport::HttpPeer::Rule(rule).Times(1));
        rule.gated = true;
        peer.Add("/" + std::string(kName), rule);
    }
    // Starts args, lets `allowed` bytes of the file through and stops the
    // run with `signal` once the segment header counts `kept` bytes: the
    // rest of the file cannot arrive before. Less than one connection's
    // range allowed, no range can end and none is split, so the next run
    // resumes one record per connection. Returns the exit status.
    int InterruptAfter(testsupport::HttpPeer& peer, const std::vector<std::string>& args,
                       int64_t allowed, int64_t kept, int signal) const {
        peer.Allow(allowed);
        SegfetchRunner first(args);
        EXPECT_TRUE(peer.WaitForHeld(1, kProgressTimeoutMs)) << first.Err();
        // The connections hold back less than allowed - kept for fuller writes.
        EXPECT_TRUE(first.WaitUntil([&] { return WrittenInSegmentHeader(SegmentHeader()) >= kept; },
                                    kProgressTimeoutMs))
            << "no progress in " << SegmentHeader() << "; " << first.Err();
        first.Signal(signal);
        const auto status = first.WaitForExit(kProgressTimeoutMs);
        EXPECT_TRUE(status.has_value()) << "segfetch did not stop";
        EXPECT_EQ(first.Out(), "");
        if (signal != SIGKILL) {
            EXPECT_NE(first.Err().find("run the same command again"), std::string::npos)
                << first.Err();
        }
        return status.value_or(-1);
    }

    testsupport::TempDir site_;
    testsupport::TempDir dest_;
};

TEST_F(SegfetchEndToEndTest, TenConnectionsFetch100MiB) {
    const std::string body = Serve(Content(100 * kMiB, 1));
    Nginx::Options options;
    options.accessLog = true;
    Nginx nginx(site_.Path(), options);
    const int64_t startMs = NowMs();

    const RunResult run = RunSegfetch(Args(nginx.Url("/setup.bin"), {"-n", "10"}), kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output() + "\n");
    EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    // Ten connections, each from its own part of the file, and the ranges
    // taken over at the end.
    const Served served = WaitForServed(nginx, startMs, 10);
    ExpectPlannedRanges(served, static_cast<int64_t>(body.size()), 10);
}

// nginx slowing or refusing connections: the download still completes.
struct LimitedCase {
    const char* name;
    int64_t size;
    int64_t rateLimit;    // bytes per second per connection
    int connectionLimit;  // more connections get 403; 0: none
};
void PrintTo(const LimitedCase& c, std::ostream* os) {
    *os << c.name;
}

class LimitedServerTest : public SegfetchEndToEndTest,
                          public ::testing::WithParamInterface<LimitedCase> {};

TEST_P(LimitedServerTest, CompletesByteForByte) {
    const LimitedCase& param = GetParam();
    const std::string body = Serve(Content(param.size, 2));
    Nginx::Options options;
    options.rateLimit = param.rateLimit;
    options.connectionLimit = param.connectionLimit;
    options.accessLog = true;
    Nginx nginx(site_.Path(), options);
    const int64_t startMs = NowMs();

    const RunResult run = RunSegfetch(
        Args(nginx.Url("/setup.bin"), {"-n", "10", "--retry-wait", "0.1"}), kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output() + "\n");
    EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    const Served served = WaitForServed(nginx, startMs, 10);
    ExpectPlannedRanges(served, param.size, 10);
    if (param.connectionLimit > 0) {
        EXPECT_GT(served.refused, 0) << "the connection limit never refused a connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Nginx, LimitedServerTest,
                         ::testing::Values(LimitedCase{"RatePerConnection", 24 * kMiB, 2 * kMiB, 0},
                                           LimitedCase{"FourConnectionsThen403", 24 * kMiB,
                                                       4 * kMiB, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run ended in the middle of the transfer, then the same command again.
struct InterruptCase {
    const char* name;
    int signal;
    int exitCode;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedRunTest : public SegfetchEndToEndTest,
                           public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedRunTest, SecondRunFetchesOnlyWhatIsMissing) {
    const InterruptCase& param = GetParam();
    constexpr int64_t kSize = 16 * kMiB;
    constexpr int kConnections = 4;
    const std::string body = Serve(Content(kSize, 3));
    testsupport::HttpPeer peer;
    ServeGated(peer, 1);
    const std::vector<std::string> args =
        Args(peer.Url("/setup.bin"), {"-n", std::to_string(kConnections)});

    const int status = InterruptAfter(peer, args, kSize * 3 / 16, kSize / 8, param.signal);
    EXPECT_EQ(status, param.exitCode) << "segfetch did not stop as asked";
    EXPECT_FALSE(Poco::File(Output()).exists());
    EXPECT_TRUE(Poco::File(Output() + ".qvsegment_0").exists());
    const int64_t kept = WrittenInSegmentHeader(SegmentHeader());
    ASSERT_GE(kept, kSize / 8);
    ASSERT_LE(kept, kSize * 3 / 16) << "more was written than the server sent";

    // The second run started every segment where the first one left it...
    const std::vector<SegmentRecord> records = SegmentRecords(SegmentHeader());
    const size_t mark = peer.Requests().size();
    peer.OpenGate();
    const RunResult second = RunAgainAndExpectResumed(args, body, kConnections, kept);
    ASSERT_EQ(second.exitCode, 0);
    // ...and asked for none of the bytes the first one kept again, but the
    // resume overlap before each resume point. (An answer taken over near
    // the end may bring some bytes twice; that is the end game's, not the
    // resume's.)
    ASSERT_TRUE(peer.WaitUntilIdle(kProgressTimeoutMs));
    EXPECT_EQ(KeptBytesAskedAgain(records, peer.Requests(), mark, kResumeOverlap),
              std::vector<std::string>{});
    EXPECT_GE(peer.SentFrom(mark), kSize - kept) << "asked:" << Asked(peer, mark);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRunTest,
                         ::testing::Values(InterruptCase{"Kill", SIGKILL,
                                                         SegfetchRunner::kSignalled + SIGKILL},
                                           InterruptCase{"Interrupt", SIGINT, 130},
                                           InterruptCase{"Terminate", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// segfetch against a real FTP server (pyftpdlib) with several connections:
// anonymous, and logins whose name and password hold reserved characters,
// written percent-encoded in the URL. The password never shows in the
// output, the engine's traces included.
struct FtpCase {
    const char* name;
    std::string user;      // "": the anonymous login
    std::string password;  // the server's
    std::string userInfo;  // as written in the URL
};
void PrintTo(const FtpCase& c, std::ostream* os) {
    *os << c.name;
}

class FtpEndToEndTest : public SegfetchEndToEndTest, public ::testing::WithParamInterface<FtpCase> {
  protected:
    // gate: the bytes of files the server sends in all before it holds the rest.
    std::unique_ptr<testsupport::FtpServer> StartServer(std::optional<int64_t> gate = {}) const {
        testsupport::FtpServer::Options options;
        if (!GetParam().user.empty()) {
            options.user = GetParam().user;
            options.password = GetParam().password;
        }
        options.gate = gate;
        return std::make_unique<testsupport::FtpServer>(site_.Path(), options);
    }
    void ExpectNoPassword(const std::string& text) const {
        if (GetParam().password.empty()) {
            return;
        }
        const std::string encoded = GetParam().userInfo.substr(GetParam().userInfo.find(':') + 1);
        EXPECT_EQ(text.find(GetParam().password), std::string::npos) << text;
        EXPECT_EQ(text.find(encoded.substr(0, encoded.size() - 1)), std::string::npos) << text;
    }
};

TEST_P(FtpEndToEndTest, FourConnectionsFetchTheFile) {
    constexpr int kConnections = 4;
    const std::string body = Serve(Content(3 * kMiB + 17, 31));
    const auto server = StartServer();

    const RunResult run = RunSegfetch(
        Args(server->Url("/setup.bin", GetParam().userInfo), {"-vv", "-n", "4"}), kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output() + "\n");
    EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    EXPECT_EQ(ReadResumeTraces(run.err).lines, kConnections) << run.err;
    ExpectNoPassword(run.err + run.out);
}

// Stopped while the connections are in the middle of the file, then the same
// command again: the file is complete and byte-correct, and the second run
// started each connection where the first one left it. The first server
// sends less than one connection's range in all and holds the rest, so the
// stop always comes in the middle and no range has ended. The second one, on
// the same files, sends at full speed.
TEST_P(FtpEndToEndTest, AnInterruptedRunResumes) {
    constexpr int64_t kSize = 8 * kMiB;
    constexpr int kConnections = 4;
    const std::string body = Serve(Content(kSize, 32));
    auto server = StartServer(kSize * 3 / 16);
    const std::string path = "/setup.bin";
    const std::vector<std::string> options = {"-n", std::to_string(kConnections)};
    {
        SegfetchRunner first(Args(server->Url(path, GetParam().userInfo), options));
        ASSERT_TRUE(server->WaitForHeld(kProgressTimeoutMs)) << first.Err();
        // The connections hold back less than a sixteenth for fuller writes.
        ASSERT_TRUE(
            first.WaitUntil([&] { return WrittenInSegmentHeader(SegmentHeader()) >= kSize / 16; },
                            kProgressTimeoutMs))
            << "no progress in " << SegmentHeader() << "; " << first.Err();
        first.Signal(SIGINT);
        const auto status = first.WaitForExit(kProgressTimeoutMs);
        ASSERT_TRUE(status.has_value()) << "segfetch did not stop";
        EXPECT_EQ(*status, 130) << Describe(*status, first.Err());
        ExpectNoPassword(first.Err());
    }
    const int64_t kept = WrittenInSegmentHeader(SegmentHeader());
    ASSERT_GE(kept, kSize / 16);
    ASSERT_LE(kept, kSize * 3 / 16) << "more was written than the server sent";

    server = StartServer();
    const RunResult second = RunAgainAndExpectResumed(
        Args(server->Url(path, GetParam().userInfo), options), body, kConnections, kept);
    ExpectNoPassword(second.err);
}

INSTANTIATE_TEST_SUITE_P(Logins, FtpEndToEndTest,
                         ::testing::Values(FtpCase{"Anonymous", "", "", ""},
                                           FtpCase{"PasswordWithReservedCharacters", "bob",
                                                   "p@ss:w/rd%", "bob:p%40ss%3Aw%2Frd%25@"},
                                           FtpCase{"NameAndPasswordEncoded", "me@example.org",
                                                   "two words#1",
                                                   "me%40example.org:two%20words%231@"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Part files of an earlier run in the destination folder (imported into a
// segment file before the run starts), planned for `planned` connections; fill[i] is how much of
// part i holds data, in thousandths of its length (-1: the part file is missing); part i is named
// with index nameIndex[i].
struct PartsCase {
    const char* name;
    int planned;
    int connections;
    std::vector<int> fill;
    std::vector<int> nameIndex;
};
void PrintTo(const PartsCase& c, std::ostream* os) {
    *os << c.name;
}

class LeftPartsTest : public SegfetchEndToEndTest,
                      public ::testing::WithParamInterface<PartsCase> {};

TEST_P(LeftPartsTest, AreImportedCompletedAndRemoved) {
    const PartsCase& param = GetParam();
    constexpr int64_t kSize = 8 * kMiB + 12345;
    const std::string body = Serve(Content(kSize, 4));

    Poco::SharedPtr<downloader::CConfig> config(new downloader::CConfig);
    config->SetConnectionCount(param.planned);
    downloader::CPartLayout planner;
    planner.SetTaskId(0);
    planner.SetConfig(config);
    downloader::PartList parts = planner.PlanParts(kSize).parts;
    ASSERT_EQ(parts.size(), param.fill.size());
    int64_t missing = 0;
    int incomplete = 0;
    std::vector<std::pair<int64_t, int64_t>> held;  // [offset, offset + have)
    size_t i = 0;
    for (auto& part : parts) {
        const int fill = param.fill[i];
        const std::string path = Output() + ".qvpart" + std::to_string(param.nameIndex[i]) + "_0";
        ++i;
        const int64_t have = fill < 0 ? 0 : part->GetLength() * fill / 1000;
        missing += part->GetLength() - have;
        incomplete += have < part->GetLength() ? 1 : 0;
        if (fill < 0) {
            continue;
        }
        held.emplace_back(part->GetOffset(), part->GetOffset() + have);
        part->SetPath(path);
        part->WriteHeader();
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(body.data() + part->GetOffset(), static_cast<std::streamsize>(have));
        ASSERT_EQ(FileSize(path), downloader::CFilePart::kHeaderLength + have);
    }

    Nginx::Options options;
    options.accessLog = true;
    Nginx nginx(site_.Path(), options);
    const int64_t startMs = NowMs();
    const RunResult run = RunSegfetch(
        Args(nginx.Url("/setup.bin"), {"-n", std::to_string(param.connections)}), kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output() + "\n");
    EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    // The data in the parts was used, not fetched again: no range but the
    // probe's starts inside it, except in the resume overlap before its end.
    const Served served = WaitForServed(nginx, startMs, incomplete);
    EXPECT_GE(served.bodyBytes, missing);
    for (const auto& entry : nginx.AccessLog()) {
        const auto equals = entry.range.find('=');
        if (entry.startMs < startMs || entry.status != 206 || entry.bodyBytes <= kProbeBytes ||
            equals == std::string::npos) {
            continue;
        }
        const int64_t start = std::stoll(entry.range.substr(equals + 1));
        for (const auto& [from, to] : held) {
            EXPECT_FALSE(start >= from && start < to - kResumeOverlap)
                << "asked again from " << start << " in [" << from << ", " << to << ")";
        }
    }
    // Beyond that: the resume overlaps, and what answers cut by a take-over
    // sent past their new end (at most half a range each; see
    // ExpectPlannedRanges).
    const int64_t range = kSize / std::min(param.planned, param.connections);
    const int64_t takenOver = std::max(0, served.partial - incomplete);
    EXPECT_LE(served.bodyBytes,
              missing + param.connections * kResumeOverlap + kProbeBytes + takenOver * (range / 2));
}

INSTANTIATE_TEST_SUITE_P(
    EarlierRun, LeftPartsTest,
    ::testing::Values(PartsCase{"AllPresent", 4, 4, {1000, 500, 0, 250}, {0, 1, 2, 3}},
                      PartsCase{"OneMissing", 4, 4, {1000, 300, -1, 700}, {0, 1, 2, 3}},
                      PartsCase{"NamesOutOfOrder", 4, 4, {600, 1000, 200, 0}, {2, 0, 3, 1}},
                      PartsCase{"OtherConnectionCount", 3, 6, {500, 1000, 100}, {0, 1, 2}},
                      // Reconciled to the run's count: parts longer than its
                      // plan overlap the next, shorter ones leave gaps.
                      PartsCase{"GapsAfterOtherCount", 4, 2, {1000, -1, 500, -1}, {0, 1, 2, 3}},
                      PartsCase{"OverlapAfterOtherCount", 2, 4, {300, -1}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The served file replaced by another one while a download of it is
// interrupted.
struct ReplacedCase {
    const char* name;
    int64_t newSize;
};
void PrintTo(const ReplacedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplacedFileTest : public SegfetchEndToEndTest,
                         public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(ReplacedFileTest, SecondRunProducesTheNewFile) {
    constexpr int64_t kSize = 12 * kMiB;
    Serve(Content(kSize, 5));
    testsupport::HttpPeer peer;
    ServeGated(peer, 1);
    const std::vector<std::string> args = Args(peer.Url("/setup.bin"), {"-n", "4"});
    ASSERT_EQ(InterruptAfter(peer, args, kSize * 3 / 16, kSize / 8, SIGINT), 130);
    ASSERT_LT(WrittenInSegmentHeader(SegmentHeader()), kSize);

    // A new version on the server, with validators of its own.
    const std::string body = Serve(Content(GetParam().newSize, 6));
    ServeGated(peer, 2);
    peer.OpenGate();

    const RunResult second = RunSegfetch(args, kRunTimeoutMs);

    ASSERT_EQ(second.exitCode, 0) << Describe(second.exitCode, second.err);
    EXPECT_EQ(second.out, Output() + "\n");
    EXPECT_EQ(FileSize(Output()), GetParam().newSize);
    EXPECT_EQ(Sha256OfFile(Output()), Sha256(body));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
}

INSTANTIATE_TEST_SUITE_P(Server, ReplacedFileTest,
                         ::testing::Values(ReplacedCase{"Larger", 14 * kMiB},
                                           ReplacedCase{"Smaller", 9 * kMiB + 7},
                                           ReplacedCase{"SameSize", 12 * kMiB}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files already in the destination folder under the output's name.
struct ExistingCase {
    const char* name;
    bool overwrite;
    bool named;  // -o with the URL's name
    std::vector<std::string> existing;
    const char* output;
};
void PrintTo(const ExistingCase& c, std::ostream* os) {
    *os << c.name;
}

class ExistingOutputTest : public SegfetchEndToEndTest,
                           public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingOutputTest, IsKeptOrReplaced) {
    const ExistingCase& param = GetParam();
    const std::string body = Serve(Content(kMiB + 3, 7));
    const std::string old = "an earlier file\n";
    for (const auto& name : param.existing) {
        testsupport::WriteFile(Output(name), old + name);
    }
    Nginx nginx(site_.Path());
    std::vector<std::string> options;
    if (param.overwrite) {
        options.push_back("--overwrite");
    }
    if (param.named) {
        options.insert(options.end(), {"-o", "setup.bin"});
    }

    const RunResult run = RunSegfetch(Args(nginx.Url("/setup.bin"), options), kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output(param.output) + "\n");
    EXPECT_EQ(Sha256OfFile(Output(param.output)), Sha256(body));
    std::vector<std::string> expected = param.existing;
    expected.push_back(param.output);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(Entries(dest_.Path()), expected);
    for (const auto& name : param.existing) {
        if (name != param.output) {
            EXPECT_EQ(testsupport::ReadFile(Output(name)), old + name) << name << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Destination, ExistingOutputTest,
    ::testing::Values(ExistingCase{"Kept", false, false, {"setup.bin"}, "setup (1).bin"},
                      ExistingCase{"KeptWithFirstFreeNumber",
                                   false,
                                   false,
                                   {"setup.bin", "setup (1).bin"},
                                   "setup (2).bin"},
                      ExistingCase{"Overwritten", true, true, {"setup.bin"}, "setup.bin"},
                      // A name the client did not choose never replaces a file.
                      ExistingCase{
                          "KeptWithoutAChosenName", true, false, {"setup.bin"}, "setup (1).bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SegfetchEndToEndTest, MissingFileFailsWith404AndLeavesNothing) {
    Nginx nginx(site_.Path());

    const RunResult run = RunSegfetch(
        Args(nginx.Url("/missing.bin"), {"--retries", "1", "--retry-wait", "0.01"}), kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 6) << Describe(run.exitCode, run.err);
    EXPECT_NE(
        run.err.find("HTTP 404 Not Found from " + nginx.Url("/missing.bin") + " (error -12404)"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{});
}

using Fault = testsupport::HttpPeer::Fault;

// A fault that sends the file chunked, whole whatever the Range asks, in
// chunks of 10 000 bytes, changed by `more`.
std::function<void(testsupport::HttpPeer::Rule&)> Chunked(
    std::function<void(testsupport::HttpPeer::Rule&)> more) {
    return [more](testsupport::HttpPeer::Rule& r) {
        r.ignoreRanges = true;
        r.chunked = 10000;
        if (more) {
            more(r);
        }
    };
}

struct PeerCase {
    const char* name;
    std::vector<Fault> faults;
    int exitCode;
    const char* error;  // on standard error when the run fails
};

class FaultyServerTest : public SegfetchEndToEndTest,
                         public ::testing::WithParamInterface<PeerCase> {};

// A run ends with the served bytes or fails with a code and no output.
TEST_P(FaultyServerTest, EndsWithTheFileOrAnErrorAndNoOutput) {
    const std::string bytes = Content(200000, 21);
    testsupport::HttpPeer peer;
    peer.AddFaults("/setup.bin", testsupport::HttpPeer::Rule::File(bytes), GetParam().faults);

    const RunResult run = RunSegfetch(
        Args(peer.Url("/setup.bin"), {"-n", "3", "--retries", "4", "--retry-wait", "0.005"}),
        kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << Describe(run.exitCode, run.err);
    if (GetParam().exitCode == 0) {
        EXPECT_EQ(Sha256OfFile(Output()), Sha256(bytes));
        EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    } else {
        EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
        EXPECT_FALSE(Poco::File(Output()).exists());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peer, FaultyServerTest,
    ::testing::ValuesIn(std::vector<PeerCase>{
        // Half the file behind a length nobody can read: never a success.
        {"UnreadableLengthOverHalfTheFile",
         {Fault{[](auto& r) {
                    r.ignoreRanges = true;
                    r.contentLength = "12abc";
                    r.dropAfter = 100000;
                },
                0}},
         6,
         "(error -10622)"},
        {"ProbeUnavailableThenServed",
         {Fault{[](auto& r) {
                    r.status = 503;
                    r.Header("Retry-After", "0");
                },
                2}},
         0,
         ""},
        {"ProbeServerErrorsThenServed", {Fault{[](auto& r) { r.status = 500; }, 3}}, 0, ""},
        {"ProbeServerErrorsBeyondTheBudget",
         {Fault{[](auto& r) { r.status = 500; }, 0}},
         6,
         "(error -12500)"},
        {"NotFoundIsNotAskedAgain",
         {Fault{[](auto& r) { r.status = 404; }, 0}},
         6,
         "(error -12404)"},
        // An answer of unknown length (chunked, ranges ignored) is whole only
        // at its last chunk; a close after a complete head ends a body that
        // nothing else frames. The probe's answer is the first of each.
        {"Chunked", {Fault{Chunked(nullptr), 0}}, 0, ""},
        {"ChunkedCutInsideAChunkOnce",
         {Fault{Chunked([](auto& r) { r.dropAfter = 100000; }), 2}},
         0,
         ""},
        {"ChunkedCutInsideAChunk",
         {Fault{Chunked([](auto& r) { r.dropAfter = 100000; }), 0}},
         4,
         "broke: the chunked body was cut inside chunk 10, 9922 of its 10000 bytes read"},
        {"ChunkedWithoutItsLastChunk",
         {Fault{Chunked([](auto& r) { r.chunkLastOmitted = true; }), 0}},
         4,
         "the chunked body was cut before the last (zero-size) chunk"},
        {"ChunkSizeNotHex",
         {Fault{Chunked([](auto& r) { r.chunkSize = "zz"; }), 0}},
         4,
         "broke: unreadable chunked body: a chunk size line starting with 'z', not a hex digit"},
        {"ChunkSizeOverflows",
         {Fault{Chunked([](auto& r) { r.chunkSize = "ffffffffffffffff"; }), 0}},
         4,
         "a chunk size of more than 16 hex digits or past 2^63 - 1"},
        {"ChunkedAndContentLength",
         {Fault{Chunked([](auto& r) { r.contentLength = "50000"; }), 0}},
         6,
         "both Transfer-Encoding: chunked and Content-Length"},
        {"HeadCutAfterTheStatusLine",
         {Fault{[](auto& r) { r.headCut = "status"; }, 0}},
         4,
         "the connection closed inside the answer's head"},
        {"HeadCutBeforeContentLength",
         {Fault{[](auto& r) {
                    r.ignoreRanges = true;
                    r.headCut = "Content-Length";
                },
                0}},
         4,
         "the connection closed inside the answer's head"},
        {"HeadCutTwice", {Fault{[](auto& r) { r.headCut = "Content-Length"; }, 2}}, 0, ""},
        {"ClosedAfterACompleteHeadWithoutLength",
         {Fault{[](auto& r) {
                    r.ignoreRanges = true;
                    r.contentLength = "omit";
                },
                0}},
         0,
         ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct ChecksumCase {
    const char* name;
    // The expected digest for the served bytes' digest.
    std::function<std::string(const std::string& digest)> checksum;
    bool matches;
};
void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class ChecksumTest : public SegfetchEndToEndTest,
                     public ::testing::WithParamInterface<ChecksumCase> {};

// The finished file is checked before it gets its name: a mismatch leaves
// nothing under that name, nor partial files that a resume would trust.
TEST_P(ChecksumTest, TheFileGetsItsNameOnlyWithTheRightDigest) {
    const std::string body = Serve(Content(3 * kMiB + 77, 41));
    const std::string digest = Sha256(body);
    Nginx nginx(site_.Path());

    const RunResult run = RunSegfetch(
        Args(nginx.Url("/setup.bin"), {"-n", "4", "--checksum", GetParam().checksum(digest)}),
        kRunTimeoutMs);

    if (GetParam().matches) {
        ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
        EXPECT_EQ(run.out, Output() + "\n");
        EXPECT_EQ(Sha256OfFile(Output()), digest);
        EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{kName});
    } else {
        EXPECT_EQ(run.exitCode, 9) << Describe(run.exitCode, run.err);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("(error -10680)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("got " + digest), std::string::npos) << run.err;
        EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Digests, ChecksumTest,
                         ::testing::ValuesIn(std::vector<ChecksumCase>{
                             {"Right", [](const std::string& d) { return "sha-256=" + d; }, true},
                             {"RightInUpperCase",
                              [](const std::string& d) { return "SHA-256=" + Poco::toUpper(d); },
                              true},
                             // One digit off.
                             {"Wrong",
                              [](const std::string& d) {
                                  return "sha-256=" + d.substr(0, 63) +
                                         (d.back() == '0' ? "1" : "0");
                              },
                              false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// The list of --input-file: each line is a file, fetched in turn; a failed
// line is reported and the next one still follows.
class InputFileTest : public SegfetchEndToEndTest {
  protected:
    std::string List(const std::string& text) const {
        testsupport::WriteFile(site_.File("list.txt"), text);
        return site_.File("list.txt");
    }
};

TEST_F(InputFileTest, EachLineIsOneFile) {
    const std::string first = Serve(Content(2 * kMiB + 5, 42), "a.bin");
    const std::string second = Serve(Content(kMiB + 9, 43), "b.bin");
    Nginx nginx(site_.Path());
    const std::string list = List("# two files\n\n" + nginx.Url("/a.bin") + " \t " +
                                  nginx.Url("/a.bin") + "\r\n   \n" + nginx.Url("/b.bin") + "\n");

    const RunResult run =
        RunSegfetch({"-q", "-n", "3", "-d", dest_.Path(), "--input-file", list}, kRunTimeoutMs);

    ASSERT_EQ(run.exitCode, 0) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, Output("a.bin") + "\n" + Output("b.bin") + "\n");
    EXPECT_EQ(Sha256OfFile(Output("a.bin")), Sha256(first));
    EXPECT_EQ(Sha256OfFile(Output("b.bin")), Sha256(second));
    EXPECT_EQ(Entries(dest_.Path()), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_F(InputFileTest, AFailedLineIsReportedAndTheNextOneFollows) {
    const std::string second = Serve(Content(kMiB + 9, 44), "b.bin");
    Nginx nginx(site_.Path());
    const std::string list = List(nginx.Url("/missing.bin") + "\n" + nginx.Url("/b.bin") + "\n");

    const RunResult run = RunSegfetch(
        {"-q", "--retries", "1", "-d", dest_.Path(), "--input-file=" + list}, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 1) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find("(error -12404)"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, Output("b.bin") + "\n");
    EXPECT_EQ(Sha256OfFile(Output("b.bin")), Sha256(second));
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{"b.bin"});
}

struct ListUsageCase {
    const char* name;
    std::string list;  // "" for no list file at all
    std::vector<std::string> options;
    const char* error;
};
void PrintTo(const ListUsageCase& c, std::ostream* os) {
    *os << c.name;
}

class InputFileUsageTest : public InputFileTest,
                           public ::testing::WithParamInterface<ListUsageCase> {};

// Nothing is fetched: the servers named do not exist.
TEST_P(InputFileUsageTest, IsAUsageError) {
    std::vector<std::string> args = {"-q", "-d", dest_.Path()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back("--input-file");
    args.push_back(GetParam().list.empty() ? site_.File("none.txt") : List(GetParam().list));

    const RunResult run = RunSegfetch(args, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, 2) << Describe(run.exitCode, run.err);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    // The line and where to read more, not the whole help.
    EXPECT_NE(run.err.find("\nTry 'segfetch --help' for more information.\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(dest_.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InputFileUsageTest,
    ::testing::ValuesIn(std::vector<ListUsageCase>{
        {"NameForTwoFiles",
         "http://127.0.0.1:1/a\nhttp://127.0.0.1:1/b\n",
         {"-o", "x.bin"},
         "-o names one file"},
        {"ChecksumForTwoFiles",
         "http://127.0.0.1:1/a\nhttp://127.0.0.1:1/b\n",
         {"--checksum", "sha-256=84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"},
         "--checksum names one file"},
        {"OnlyComments", "# nothing\n\n  \t\n", {}, "no URL in it"},
        {"NoSuchList", "", {}, "cannot open"},
        {"ControlCharacter", "http://127.0.0.1:1/a\x01\n", {}, "line 1: a control character"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
