// What segfetch says when a download fails: what happened, to which host and
// port or URL (its password masked), the system's or the server's reason,
// then the result code; for the first request about the file and for the
// connections, over HTTP and FTP. Each case is a real failure on loopback
// (a closed port, a name under .invalid, a peer that says nothing, scripted
// statuses, pyftpdlib refusing a login) against the whole line it prints.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SegfetchRunner.h"
#include "support/FtpServer.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

namespace clitest {
namespace {

using testsupport::HttpPeer;
using Rule = HttpPeer::Rule;

constexpr int kRunTimeoutMs = 30000;
const char kPath[] = "/setup.bin";

// A loopback port nothing listens on: bound, then closed again.
int ClosedPort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const int port = socket.address().port();
    socket.close();
    return port;
}

enum class Server {
    ClosedHttp,   // http:// to a closed port
    ClosedFtp,    // ftp:// to a closed port
    UnknownHttp,  // http:// to a name under .invalid
    UnknownFtp,   // ftp:// to a name under .invalid
    Peer,         // the scripted HTTP peer, rules from `script`
    Ftp,          // pyftpdlib
};

struct FailureCase {
    const char* name;
    Server server;
    std::function<void(HttpPeer&)> script;  // for Server::Peer
    std::string userInfo;                   // put before the host, as written
    std::string path;
    std::vector<std::string> options;
    // The line on standard error after "segfetch: ", with {port} for the
    // server's port and {url} for the URL as shown (password masked).
    std::string expected;
    std::string secret;  // the password, decoded; neither it nor its encoding may show
    int status;          // the exit status of this kind of failure
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(std::string text, int port, const std::string& url) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{port}", std::to_string(port)}, {"{url}", url}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), value);
            at += value.size();
        }
    }
    return text;
}

class FailureMessageTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessageTest, SaysWhatWhereAndWhyThenTheCode) {
    const FailureCase& param = GetParam();
    testsupport::TempDir site;
    testsupport::WriteFile(site.File("setup.bin"), std::string(50000, 'f'));
    std::unique_ptr<HttpPeer> peer;
    std::unique_ptr<testsupport::FtpServer> ftp;
    std::string scheme = "http://";
    std::string host = "127.0.0.1";
    int port = 0;
    switch (param.server) {
        case Server::ClosedHttp:
            port = ClosedPort();
            break;
        case Server::ClosedFtp:
            scheme = "ftp://";
            port = ClosedPort();
            break;
        case Server::UnknownHttp:
            host = "no-such-host.invalid";
            break;
        case Server::UnknownFtp:
            scheme = "ftp://";
            host = "no-such-host.invalid";
            break;
        case Server::Peer:
            peer = std::make_unique<HttpPeer>();
            param.script(*peer);
            port = peer->Port();
            break;
        case Server::Ftp:
            scheme = "ftp://";
            ftp = std::make_unique<testsupport::FtpServer>(site.Path());
            port = ftp->Port();
            break;
    }
    const std::string authority = host + (port != 0 ? ":" + std::to_string(port) : "");
    const std::string url = scheme + param.userInfo + authority + param.path;
    std::string shown = url;
    if (!param.secret.empty()) {
        const auto colon = param.userInfo.find(':');
        shown = scheme + param.userInfo.substr(0, colon) + ":****@" + authority + param.path;
    }
    testsupport::TempDir dest;
    std::vector<std::string> args = {"-q", "-n",           "2",    "-d", dest.Path(), "--retries",
                                     "2",  "--retry-wait", "0.001"};
    args.insert(args.end(), param.options.begin(), param.options.end());
    args.push_back(url);

    const RunResult run = RunSegfetch(args, kRunTimeoutMs);

    EXPECT_EQ(run.exitCode, param.status) << Describe(run.exitCode, run.err);
    EXPECT_EQ(run.out, "");
    const std::string line = "segfetch: " + Expand(param.expected, port, shown) + "\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << "expected: " << line << "got: " << run.err;
    if (!param.secret.empty()) {
        const auto colon = param.userInfo.find(':');
        const std::string encoded =
            param.userInfo.substr(colon + 1, param.userInfo.size() - colon - 2);
        EXPECT_EQ(run.err.find(param.secret), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(encoded), std::string::npos) << run.err;
    }
}

Rule Silent() {
    Rule rule = Rule::File("x");
    rule.silent = true;
    return rule;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMessageTest,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"HttpConnectionRefused",
         Server::ClosedHttp,
         nullptr,
         "",
         kPath,
         {},
         "cannot connect to 127.0.0.1:{port}: connection refused (error -10500)",
         "",
         4},
        {"FtpConnectionRefused",
         Server::ClosedFtp,
         nullptr,
         "",
         kPath,
         {},
         "cannot connect to 127.0.0.1:{port}: connection refused (error -12000)",
         "",
         4},
        {"HttpUnknownHost",
         Server::UnknownHttp,
         nullptr,
         "",
         kPath,
         {},
         "cannot connect to no-such-host.invalid:80: host not found (error -10503)",
         "",
         3},
        {"FtpUnknownHost",
         Server::UnknownFtp,
         nullptr,
         "",
         kPath,
         {},
         "cannot connect to no-such-host.invalid:21: host not found (error -10503)",
         "",
         3},
        {"HttpNoAnswer",
         Server::Peer,
         [](HttpPeer& p) { p.Set(kPath, Silent()); },
         "",
         kPath,
         {"--timeout", "0.3"},
         "no answer from 127.0.0.1:{port}: timed out: no data for 300 ms (error -10500)",
         "",
         4},
        {"HttpNotFound",
         Server::Peer,
         [](HttpPeer&) {},
         "",
         kPath,
         {},
         "HTTP 404 Not Found from {url} (error -12404)",
         "",
         6},
        {"HttpServerError",
         Server::Peer,
         [](HttpPeer& p) { p.Set(kPath, Rule::Status(500)); },
         "",
         kPath,
         {},
         "HTTP 500 Internal Server Error from {url} (error -12500)",
         "",
         6},
        // A URL shown to the user has its password removed.
        {"HttpNotFoundWithPassword",
         Server::Peer,
         [](HttpPeer&) {},
         "ann:s3cr%40t@",
         kPath,
         {},
         "HTTP 404 Not Found from {url} (error -12404)",
         "s3cr@t",
         6},
        // The first request about the file succeeds; the connections fail.
        {"ConnectionsNotFound",
         Server::Peer,
         [](HttpPeer& p) {
             p.Add(kPath, Rule::File(std::string(50000, 'h')).Times(1));
             p.Add(kPath, Rule::Status(404));
         },
         "",
         kPath,
         {},
         "HTTP 404 Not Found from {url} (error -12404)",
         "",
         6},
        {"ConnectionsServerErrors",
         Server::Peer,
         [](HttpPeer& p) {
             p.Add(kPath, Rule::File(std::string(50000, 'h')).Times(1));
             p.Add(kPath, Rule::Status(503));
         },
         "",
         kPath,
         {},
         "gave up after 2 attempts; the last: HTTP 503 Service Unavailable from {url} "
         "(error -10609)",
         "",
         4},
        {"FtpLoginRefused",
         Server::Ftp,
         nullptr,
         "tester:wr%40ng@",
         kPath,
         {},
         "FTP login refused by 127.0.0.1:{port}: Login denied: 530 Authentication failed. "
         "(error -10501)",
         "wr@ng",
         7},
        {"FtpFileMissing",
         Server::Ftp,
         nullptr,
         "",
         "/missing.bin",
         {},
         "FTP file not found: {url}: 550 /missing.bin is not retrievable. (error -10610)",
         "",
         7},
        // Refusals of a TLS peer (unknown issuer, wrong host name) belong here
        // too, with the https scheme.
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
