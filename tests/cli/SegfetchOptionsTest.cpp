#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CSegfetchOptions.h"

namespace segfetch {
namespace {

TEST(SegfetchOptionsTest, DefaultsWithOnlyAUrl) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"http://h/f.bin"}, error)) << error;
    EXPECT_EQ(options.url, "http://h/f.bin");
    EXPECT_EQ(options.directory, ".");
    EXPECT_EQ(options.connections, 10);
    EXPECT_EQ(options.retries, 5);
    EXPECT_EQ(options.retryWaitMs, 1000);
    EXPECT_EQ(options.timeoutMs, 30000);
    EXPECT_EQ(options.taskId, 0);
    EXPECT_FALSE(options.overwrite);
    EXPECT_FALSE(options.quiet);
    EXPECT_EQ(options.limitKiB, 0);
    EXPECT_EQ(options.maxSize, 0);
    // A slow but live network passes the minimum speed; no time limit.
    EXPECT_EQ(options.minSpeed, 1);
    EXPECT_EQ(options.minSpeedTime, 30);
    EXPECT_EQ(options.maxTime, 0);
    EXPECT_EQ(options.userAgent, std::string("segfetch/") + WEBINSTALLER_VERSION);
    EXPECT_EQ(options.referer, "");
}

TEST(SegfetchOptionsTest, EveryOptionIsRead) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"-d",          "/tmp/x",       "-o",
                               "a.bin",       "-n",           "4",
                               "--limit",     "256",          "--retries",
                               "3",           "--retry-wait", "50",
                               "--timeout",   "2000",         "--task-id",
                               "7",           "--overwrite",  "-q",
                               "--min-speed", "500",          "--min-speed-time",
                               "12",          "--max-time",   "600",
                               "--max-size",  "5000000000",   "--user-agent",
                               "Agent/2 (x)", "--referer",    "http://portal.example/p?q=1",
                               "ftp://h/f"},
                              error))
        << error;
    EXPECT_EQ(options.directory, "/tmp/x");
    EXPECT_EQ(options.name, "a.bin");
    EXPECT_EQ(options.connections, 4);
    EXPECT_EQ(options.limitKiB, 256);
    EXPECT_EQ(options.retries, 3);
    EXPECT_EQ(options.retryWaitMs, 50);
    EXPECT_EQ(options.timeoutMs, 2000);
    EXPECT_EQ(options.taskId, 7);
    EXPECT_TRUE(options.overwrite);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.maxSize, 5000000000);
    EXPECT_EQ(options.url, "ftp://h/f");
    EXPECT_EQ(options.minSpeed, 500);
    EXPECT_EQ(options.minSpeedTime, 12);
    EXPECT_EQ(options.maxTime, 600);
    EXPECT_EQ(options.userAgent, "Agent/2 (x)");
    EXPECT_EQ(options.referer, "http://portal.example/p?q=1");
}

TEST(SegfetchOptionsTest, TlsAndProxyOptionsAreRead) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse(
        {"--ca-file", "/etc/ca.pem", "--insecure", "--allow-https-downgrade", "--proxy",
         "http://u:p%40@proxy.example:3128", "--noproxy", "a.test,10.0.0.0/8", "https://h/f"},
        error))
        << error;
    EXPECT_EQ(options.caFile, "/etc/ca.pem");
    EXPECT_TRUE(options.insecure);
    EXPECT_TRUE(options.allowHttpsDowngrade);
    EXPECT_TRUE(options.proxyGiven);
    EXPECT_EQ(options.proxy, "http://u:p%40@proxy.example:3128");
    EXPECT_TRUE(options.noProxyGiven);
    EXPECT_EQ(options.noProxy, "a.test,10.0.0.0/8");

    CSegfetchOptions defaults;
    ASSERT_TRUE(defaults.Parse({"https://h/f"}, error)) << error;
    EXPECT_FALSE(defaults.insecure);
    EXPECT_FALSE(defaults.allowHttpsDowngrade);
    EXPECT_FALSE(defaults.proxyGiven);
    EXPECT_FALSE(defaults.noProxyGiven);
    EXPECT_EQ(defaults.caFile, "");
}

TEST(SegfetchOptionsTest, AnEmptyProxyMeansNone) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--proxy", "", "http://h/f"}, error)) << error;
    EXPECT_TRUE(options.proxyGiven);
    EXPECT_EQ(options.proxy, "");
}

TEST(SegfetchOptionsTest, HeadersAreKeptInOrderWithTheirValuesTrimmed) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--header", "X-Token:  abc def ", "--header", "Accept:text/plain",
                               "--header", "X-Empty-Looking: \"\"", "http://h/f"},
                              error))
        << error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Token", "abc def"}, {"Accept", "text/plain"}, {"X-Empty-Looking", "\"\""}};
    EXPECT_EQ(options.headers, expected);
}

TEST(SegfetchOptionsTest, AnEmptyUserAgentSendsNone) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--user-agent", "", "http://h/f"}, error)) << error;
    EXPECT_EQ(options.userAgent, "");
}

class BadUsageTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadUsageTest, IsRefusedWithAMessage) {
    CSegfetchOptions options;
    std::string error;
    EXPECT_FALSE(options.Parse(GetParam(), error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadUsageTest,
                         ::testing::ValuesIn(std::vector<std::vector<std::string>>{
                             {},
                             {"-n", "0", "http://h/f"},
                             {"-n", "x", "http://h/f"},
                             {"-n"},
                             {"--task-id", "10000", "http://h/f"},
                             {"--max-size", "0", "http://h/f"},
                             {"--max-size", "-5", "http://h/f"},
                             {"-o", "../etc/passwd", "http://h/f"},
                             {"-o", "..", "http://h/f"},
                             {"--bogus", "http://h/f"},
                             {"--min-speed", "-1", "http://h/f"},
                             {"--min-speed-time", "0", "http://h/f"},
                             {"--max-time", "x", "http://h/f"},
                             {"http://h/a", "http://h/b"},
                             {"--user-agent", "a\r\nX-Injected: 1", "http://h/f"},
                             {"--referer", "http://h/\n", "http://h/f"},
                             {"http://h/f", "--referer"},
                             {"--proxy", "socks5://proxy.example:1080", "http://h/f"},
                             {"--proxy", "http://", "http://h/f"},
                             {"http://h/f", "--proxy"},
                             {"http://h/f", "--noproxy"},
                             {"http://h/f", "--ca-file"},
                             {"--header", "X-A: 1\r\nX-Injected: 2", "http://h/f"},
                             {"--header", "X-A: 1\n", "http://h/f"},
                             {"--header", "X-A: a\tb", "http://h/f"},
                             {"--header", "NoColon", "http://h/f"},
                             {"--header", ": no name", "http://h/f"},
                             {"--header", "Two Words: v", "http://h/f"},
                             {"--header", "X-A:", "http://h/f"},
                             {"--header", "Range: bytes=0-1", "http://h/f"},
                             {"--header", "if-range: \"e\"", "http://h/f"},
                             {"http://h/f", "--header"},
                         }));

TEST(SegfetchOptionsTest, HelpNeedsNoUrl) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--help"}, error));
    EXPECT_TRUE(options.help);
    for (const char* option :
         {"--overwrite", "--min-speed ", "--min-speed-time", "--max-time", "--user-agent TEXT",
          "--referer URL", "default segfetch/" WEBINSTALLER_VERSION, "https://", "--ca-file FILE",
          "--insecure", "--allow-https-downgrade", "--proxy URL", "--noproxy LIST", "https_proxy",
          "no_proxy"}) {
        EXPECT_NE(std::string(CSegfetchOptions::Usage()).find(option), std::string::npos) << option;
    }
}

TEST(SegfetchOptionsTest, VersionNeedsNoUrl) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--version"}, error)) << error;
    EXPECT_TRUE(options.version);
    EXPECT_EQ(CSegfetchOptions::VersionText(), "segfetch " WEBINSTALLER_VERSION "\n");
    EXPECT_NE(std::string(CSegfetchOptions::Usage()).find("--version"), std::string::npos);
}

}  // namespace
}  // namespace segfetch
