#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "cli/CSegfetchOptions.h"
#include "support/TempDir.h"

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
    EXPECT_EQ(options.limitRate, 0);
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
    ASSERT_TRUE(options.Parse({"-d",
                               "/tmp/x",
                               "-o",
                               "a.bin",
                               "-n",
                               "4",
                               "--limit-rate",
                               "256k",
                               "--retries",
                               "3",
                               "--retry-wait",
                               "0.05",
                               "--timeout",
                               "2",
                               "--task-id",
                               "7",
                               "--overwrite",
                               "-q",
                               "--min-speed",
                               "500",
                               "--min-speed-time",
                               "12",
                               "--max-time",
                               "600",
                               "--max-size",
                               "5000000000",
                               "--user-agent",
                               "Agent/2 (x)",
                               "--referer",
                               "http://portal.example/p?q=1",
                               "ftp://h/f"},
                              error))
        << error;
    EXPECT_EQ(options.directory, "/tmp/x");
    EXPECT_EQ(options.name, "a.bin");
    EXPECT_EQ(options.connections, 4);
    EXPECT_EQ(options.limitRate, 256 * 1024);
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

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUsageTest,
    ::testing::ValuesIn(std::vector<std::vector<std::string>>{
        {},
        {"-n", "0", "http://h/f"},
        {"-n", "x", "http://h/f"},
        {"-n"},
        {"--task-id", "10000", "http://h/f"},
        {"--max-size", "0", "http://h/f"},
        {"--max-size", "-5", "http://h/f"},
        {"-o", "sub/", "http://h/f"},
        {"-o", "sub/..", "http://h/f"},
        {"-o", "..", "http://h/f"},
        {"--bogus", "http://h/f"},
        {"--min-speed", "-1", "http://h/f"},
        {"--min-speed-time", "0", "http://h/f"},
        {"--max-time", "x", "http://h/f"},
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
        // Unknown options, in every form.
        {"--bogus=1", "http://h/f"},
        {"-x", "http://h/f"},
        {"-5", "http://h/f"},
        {"http://h/f", "--Limit", "5"},
        // Missing or empty values.
        {"http://h/f", "-d"},
        {"http://h/f", "-o"},
        {"-o", "", "http://h/f"},
        {"--limit=", "http://h/f"},
        {"-n=4", "http://h/f"},
        {"--user-agent=a\nb", "http://h/f"},
        // A bad value given twice is still bad.
        {"-n", "0", "-n", "0", "http://h/f"},
        {"--header", "X-A: 1", "--header", "Range: bytes=1-", "http://h/f"},
        // URLs.
        {""},
        {"--"},
        {"--", ""},
        {"http://h/f", ""},
        // Checksums.
        {"http://h/f", "--checksum"},
        {"--checksum", "sha-256=abc", "http://h/f"},
        {"--checksum=md5=0123456789abcdef0123456789abcdef", "http://h/f"},
        {"--checksum", "sha-256=84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f788z",
         "http://h/f"},
        // Lists.
        {"--input-file"},
        {"--input-file", ""},
        {"--input-file", "list.txt", "http://h/f"},
        {"http://h/f", "--input-file=-"},
    }));

struct UsageMessageCase {
    std::vector<std::string> args;
    std::string message;
};

class UsageMessageTest : public ::testing::TestWithParam<UsageMessageCase> {};

// The messages name what is wrong in the words of the other usage errors.
TEST_P(UsageMessageTest, SaysWhatIsWrong) {
    CSegfetchOptions options;
    std::string error;
    EXPECT_FALSE(options.Parse(GetParam().args, error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageMessageTest,
    ::testing::ValuesIn(std::vector<UsageMessageCase>{
        {{"--bogus", "http://h/f"}, "unknown option --bogus"},
        {{"--bogus=1", "http://h/f"}, "unknown option --bogus=1"},
        {{"-5", "http://h/f"}, "unknown option -5"},
        {{"http://h/f", "-d"}, "-d needs a value"},
        {{"http://h/f", "--max-time"}, "--max-time needs a value"},
        {{"--max-time=x", "http://h/f"},
         "--max-time: not a time from 0.001 to 31536000 seconds: x"},
        {{"--limit-rate", "5q", "http://h/f"},
         "--limit-rate: not a size from 1 to 1099511627776 bytes (k, M, G, T: times 1024): 5q"},
        // A URL's password never shows, wherever the parser quotes the word.
        {{"-n", "http://bob:S3cr3tPW@host/f"},
         "-n: not a number from 1 to 64: http://bob:****@host/f"},
        {{"--timeout", "http://bob:S3cr3tPW@host/f"},
         "--timeout: not a time from 0.001 to 86400 seconds: http://bob:****@host/f"},
        {{"--bogus=http://bob:S3cr3tPW@host/f"}, "unknown option --bogus=http://bob:****@host/f"},
        {{"-ttp://bob:S3cr3tPW@host/f"}, "unknown option -ttp://bob:****@host/f"},
        {{"--max-size", "bob:S3cr3tPW@host"},
         "--max-size: not a size from 1 to 9223372036854775807 bytes (k, M, G, T: times 1024): "
         "bob:****@host"},
        {{"-n", "4", "-n", "65", "http://h/f"}, "-n: not a number from 1 to 64: 65"},
        {{}, "no URL given"},
        {{"--input-file", "l", "http://h/f"},
         "URLs come either on the command line or from --input-file, not both"},
        {{"--checksum", "sha-256=ab", "http://h/f"},
         "--checksum: a sha-256 digest has 64 hex digits, got 2"},
    }));

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const CSegfetchOptions&)> check;
};

class AcceptedFormTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedFormTest, IsRead) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse(GetParam().args, error)) << error;
    GetParam().check(options);
}

const char kDigest[] = "84D89877F0D4041EFB6BF91A16F0248F2FD573E6AF05C19F96BEDB9F882F7882";

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedFormTest,
    ::testing::ValuesIn(std::vector<AcceptedCase>{
        {"ValuesAfterAnEqualsSign",
         {"--limit=256k", "--retries=3", "--header=X-A: 1=2", "--user-agent=A/1", "-d", "/t",
          "--proxy=http://p.example:3128", "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.limitRate, 256 * 1024);
             EXPECT_EQ(o.retries, 3);
             EXPECT_EQ(o.headers,
                       (std::vector<std::pair<std::string, std::string>>{{"X-A", "1=2"}}));
             EXPECT_EQ(o.userAgent, "A/1");
             EXPECT_EQ(o.proxy, "http://p.example:3128");
             EXPECT_EQ(o.url, "http://h/f");
         }},
        // An empty value after "=" is empty: the next word stays a URL.
        {"EmptyValueAfterAnEqualsSign",
         {"--user-agent=", "--proxy=", "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.userAgent, "");
             EXPECT_TRUE(o.proxyGiven);
             EXPECT_EQ(o.proxy, "");
             EXPECT_EQ(o.url, "http://h/f");
         }},
        {"ShortOptionsWithTheValueAttached",
         {"-n4", "-d/tmp/x", "-oa.bin", "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.connections, 4);
             EXPECT_EQ(o.directory, "/tmp/x");
             EXPECT_EQ(o.name, "a.bin");
         }},
        {"DoubleDashEndsTheOptions",
         {"-q", "--", "-odd-url", "--header", "-n"},
         [](const CSegfetchOptions& o) {
             EXPECT_TRUE(o.quiet);
             EXPECT_EQ(o.url, "-odd-url");
             EXPECT_EQ(o.mirrors, (std::vector<std::string>{"--header", "-n"}));
             EXPECT_TRUE(o.headers.empty());
             EXPECT_EQ(o.connections, 10);
         }},
        // A value that looks like an option is still the option's value.
        {"ValueStartingWithADash",
         {"--user-agent", "-v", "--referer", "--", "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.userAgent, "-v");
             EXPECT_EQ(o.referer, "--");
             EXPECT_EQ(o.verbose, 0);
             EXPECT_EQ(o.url, "http://h/f");
         }},
        {"RepeatedOptionsTakeTheLaterValue",
         {"-n", "4", "-n", "5", "--user-agent", "a", "--user-agent=b", "-d", "/1", "-d", "/2",
          "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.connections, 5);
             EXPECT_EQ(o.userAgent, "b");
             EXPECT_EQ(o.directory, "/2");
         }},
        {"OptionsAfterTheUrl",
         {"http://h/f", "-n", "3", "-q"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.url, "http://h/f");
             EXPECT_TRUE(o.mirrors.empty());
             EXPECT_EQ(o.connections, 3);
             EXPECT_TRUE(o.quiet);
         }},
        {"FurtherUrlsAreMirrors",
         {"http://a/f", "-q", "ftp://b/f", "https://c/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.url, "http://a/f");
             EXPECT_EQ(o.mirrors, (std::vector<std::string>{"ftp://b/f", "https://c/f"}));
         }},
        {"OneV", {"-v", "http://h/f"}, [](const CSegfetchOptions& o) { EXPECT_EQ(o.verbose, 1); }},
        {"TwoVs",
         {"-vv", "http://h/f"},
         [](const CSegfetchOptions& o) { EXPECT_EQ(o.verbose, 2); }},
        {"ThreeVsAreTwo",
         {"-v", "-vv", "http://h/f"},
         [](const CSegfetchOptions& o) { EXPECT_EQ(o.verbose, 2); }},
        {"Checksum",
         {"--checksum", std::string("SHA-256=") + kDigest, "http://h/f"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.checksum, std::string("SHA-256=") + kDigest);
         }},
        {"NoChecksum",
         {"http://h/f"},
         [](const CSegfetchOptions& o) { EXPECT_EQ(o.checksum, ""); }},
        {"InputFileInPlaceOfUrls",
         {"--input-file=-", "-n", "2"},
         [](const CSegfetchOptions& o) {
             EXPECT_EQ(o.inputFile, "-");
             EXPECT_EQ(o.url, "");
             EXPECT_EQ(o.connections, 2);
         }},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Times are typed in seconds, as other download tools take them, with a
// fraction if wanted; what the engine counts in whole seconds gets at least
// the time asked for.
struct ValueCase {
    std::string option;
    std::string text;
    int64_t expected;  // -1: refused
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.option << " " << c.text;
}

int64_t ValueOf(const CSegfetchOptions& o, const std::string& option) {
    if (option == "--timeout") {
        return o.timeoutMs;
    }
    if (option == "--retry-wait") {
        return o.retryWaitMs;
    }
    if (option == "--max-time") {
        return o.maxTime;
    }
    if (option == "--min-speed-time") {
        return o.minSpeedTime;
    }
    if (option == "--limit-rate" || option == "--limit") {
        return o.limitRate;
    }
    if (option == "--max-size") {
        return o.maxSize;
    }
    return o.minSpeed;
}

class ValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, IsReadInItsUnitOrRefused) {
    CSegfetchOptions options;
    std::string error;
    const bool read = options.Parse({GetParam().option, GetParam().text, "http://h/f"}, error);
    if (GetParam().expected < 0) {
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(GetParam().option), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(ValueOf(options, GetParam().option), GetParam().expected);
}

constexpr int64_t kKi = 1024;

INSTANTIATE_TEST_SUITE_P(Cases, ValueTest,
                         ::testing::ValuesIn(std::vector<ValueCase>{
                             // Seconds, as milliseconds.
                             {"--timeout", "2.5", 2500},
                             {"--timeout", "30", 30000},
                             {"--timeout", "0.001", 1},
                             {"--timeout", ".5", 500},
                             {"--timeout", "86400", 86400000},
                             {"--retry-wait", "0.5", 500},
                             {"--retry-wait", "0", 0},  // at once
                             // Whole seconds, a fraction rounded up.
                             {"--max-time", "60", 60},
                             {"--max-time", "0.5", 1},
                             {"--min-speed-time", "30", 30},
                             {"--min-speed-time", "2.1", 3},
                             // Silly times.
                             {"--timeout", "0", -1},
                             {"--timeout", "0.0001", -1},
                             {"--timeout", "-1", -1},
                             {"--timeout", "86401", -1},
                             {"--timeout", "1e3", -1},
                             {"--timeout", "inf", -1},
                             {"--timeout", "nan", -1},
                             {"--timeout", "1.2.3", -1},
                             {"--timeout", ".", -1},
                             {"--timeout", " 1", -1},
                             {"--timeout", "5s", -1},
                             {"--retry-wait", "-0.5", -1},
                             {"--max-time", "0", -1},
                             {"--min-speed-time", "0", -1},
                             // Bytes with k, M, G, T as powers of 1024.
                             {"--limit-rate", "500k", 500 * kKi},
                             {"--limit-rate", "1M", kKi* kKi},
                             {"--limit-rate", "1.5M", 3 * kKi* kKi / 2},
                             {"--limit-rate", "2K", 2 * kKi},
                             {"--limit-rate", "100", 100},
                             {"--limit", "64k", 64 * kKi},  // the same option
                             {"--max-size", "1g", kKi* kKi* kKi},
                             {"--max-size", "2T", 2 * kKi* kKi* kKi* kKi},
                             {"--max-size", "5000000000", 5000000000},
                             {"--min-speed", "1k", kKi},
                             {"--min-speed", "0", 0},
                             // Silly sizes.
                             {"--limit-rate", "0", -1},
                             {"--limit-rate", "0.5", -1},
                             {"--limit-rate", "1x", -1},
                             {"--limit-rate", "k", -1},
                             {"--limit-rate", "-1k", -1},
                             {"--limit-rate", "1kk", -1},
                             {"--max-size", "0", -1},
                             {"--max-size", "9000000T", -1},
                             {"--min-speed", "-1", -1},
                         }));

TEST(SegfetchOptionsTest, HelpNeedsNoUrl) {
    CSegfetchOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse({"--help"}, error));
    EXPECT_TRUE(options.help);
    for (const char* option : {"--overwrite",
                               "--checksum sha-256=HEX",
                               "--input-file FILE",
                               "[URL...]",
                               "mirrors",
                               "--option=VALUE",
                               "\"--\" ends the options",
                               "--min-speed ",
                               "--min-speed-time",
                               "--max-time",
                               "--user-agent TEXT",
                               "--referer URL",
                               "default segfetch/" WEBINSTALLER_VERSION,
                               "https://",
                               "--ca-file FILE",
                               "--insecure",
                               "--allow-https-downgrade",
                               "--location-trusted",
                               "--proxy URL",
                               "--noproxy LIST",
                               "https_proxy",
                               "no_proxy",
                               "--limit-rate RATE",
                               "--timeout SECONDS",
                               "--retry-wait SECONDS",
                               "1.5M",
                               "-o PATH",
                               "-q, --quiet",
                               "Exit status:",
                               "the host name could not be resolved"}) {
        EXPECT_NE(std::string(CSegfetchOptions::Usage()).find(option), std::string::npos) << option;
    }
}

// True when text names the option as a word of its own ("-o" in "-o PATH",
// never in "--overwrite").
bool NamesOption(const std::string& text, const std::string& option) {
    const auto inName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    };
    for (auto at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const auto after = at + option.size();
        if ((at == 0 || !inName(text[at - 1])) && (after == text.size() || !inName(text[after]))) {
            return true;
        }
    }
    return false;
}

// The manual page and the bash completion name every option the help
// names, so that neither falls behind the program.
TEST(SegfetchOptionsTest, ManualPageAndCompletionNameEveryOption) {
    std::string manual = testsupport::ReadFile(WEBINSTALLER_SOURCE_DIR "/cli/segfetch.1");
    for (auto at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) {
        manual.erase(at, 1);  // groff's "\-" is a plain "-"
    }
    const std::string completion =
        testsupport::ReadFile(WEBINSTALLER_SOURCE_DIR "/cli/segfetch.bash-completion");
    const std::string help = CSegfetchOptions::Usage();
    for (const char* option : {"-d",
                               "-o",
                               "-n",
                               "--limit-rate",
                               "--limit",
                               "--retries",
                               "--retry-wait",
                               "--timeout",
                               "--max-size",
                               "--min-speed",
                               "--min-speed-time",
                               "--max-time",
                               "--task-id",
                               "--user-agent",
                               "--referer",
                               "--header",
                               "--ca-file",
                               "--insecure",
                               "--allow-https-downgrade",
                               "--proxy",
                               "--noproxy",
                               "--overwrite",
                               "-q",
                               "--quiet",
                               "-v",
                               "-vv",
                               "--checksum",
                               "--input-file",
                               "-h",
                               "--help",
                               "--version"}) {
        EXPECT_TRUE(NamesOption(help, option)) << option << " is not in --help";
        EXPECT_TRUE(NamesOption(manual, option)) << option << " is not in cli/segfetch.1";
        EXPECT_TRUE(NamesOption(completion, option))
            << option << " is not in cli/segfetch.bash-completion";
    }
    // Every exit status is explained in both texts.
    for (int status = 3; status <= 11; ++status) {
        EXPECT_NE(help.find("\n  " + std::to_string(status) + " "), std::string::npos) << status;
        EXPECT_NE(manual.find(".B " + std::to_string(status) + "\n"), std::string::npos) << status;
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
