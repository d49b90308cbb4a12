#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "downloader/net/ProxyRules.h"
#include "downloader/types/CConfig.h"

namespace {

using downloader::ProxyChoice;

struct NoProxyCase {
    std::string list;
    std::string host;
    Poco::UInt16 port;
    bool bypassed;
};

class NoProxyTest : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, NamesOnlyTheHostsItLists) {
    const NoProxyCase& c = GetParam();
    EXPECT_EQ(c.bypassed, downloader::IsNoProxyHost(c.list, c.host, c.port))
        << "list \"" << c.list << "\", host " << c.host << ":" << c.port;
}

INSTANTIATE_TEST_SUITE_P(Lists, NoProxyTest,
                         ::testing::ValuesIn(std::vector<NoProxyCase>{
                             {"", "example.org", 80, false},
                             {"*", "any.example", 80, true},
                             {"a.test,*", "any.example", 80, true},
                             {"example.org", "example.org", 80, true},
                             {"example.org", "www.example.org", 80, true},
                             {".example.org", "www.example.org", 80, true},
                             {".example.org", "example.org", 80, true},
                             {"example.org", "badexample.org", 80, false},
                             {"example.org", "example.org.evil.test", 80, false},
                             {"www.example.org", "example.org", 80, false},
                             {"EXAMPLE.org", "www.Example.ORG.", 80, true},
                             {"a.test, example.org ,b.test", "example.org", 80, true},
                             {"a.test b.test", "b.test", 80, true},
                             {"example.org:8080", "example.org", 8080, true},
                             {"example.org:8080", "example.org", 80, false},
                             {"127.0.0.1", "127.0.0.1", 80, true},
                             {"127.0.0.1", "127.0.0.10", 80, false},
                             {"127.0.0.1:8080", "127.0.0.1", 80, false},
                             {"10.0.0.0/8", "10.1.2.3", 80, true},
                             {"10.0.0.0/8", "11.1.2.3", 80, false},
                             {"192.168.1.0/25", "192.168.1.127", 80, true},
                             {"192.168.1.0/25", "192.168.1.128", 80, false},
                             {"10.0.0.0/8", "ten.example", 80, false},
                             {"10.0.0.0/99", "10.1.2.3", 80, false},
                             {"1.2.3.4", "example.org", 80, false},
                             {"::1", "[::1]", 80, true},
                             {"[::1]", "::1", 80, true},
                             {"[::1]:8080", "::1", 8080, true},
                             {"[::1]:8080", "::1", 81, false},
                             {"fd00::/8", "fd12::5", 80, true},
                             {"fd00::/8", "fe80::1", 80, false},
                             {"10.0.0.0/8", "fd12::5", 80, false},
                         }));

struct ProxyUrlCase {
    std::string text;
    bool readable;
    std::string host;
    Poco::UInt16 port;
    std::string user;
    std::string password;
    std::string display;
};

class ProxyUrlTest : public ::testing::TestWithParam<ProxyUrlCase> {};

TEST_P(ProxyUrlTest, ReadsAnHttpProxyWithDecodedCredentials) {
    const ProxyUrlCase& c = GetParam();
    if (!c.readable) {
        EXPECT_THROW(downloader::ParseProxyUrl(c.text), downloader::ProxySettingException);
        return;
    }
    const ProxyChoice proxy = downloader::ParseProxyUrl(c.text);
    EXPECT_TRUE(proxy.use);
    EXPECT_EQ(c.host, proxy.host);
    EXPECT_EQ(c.port, proxy.port);
    EXPECT_EQ(c.user, proxy.user);
    EXPECT_EQ(c.password, proxy.password);
    EXPECT_EQ(c.display, proxy.Display());
}

INSTANTIATE_TEST_SUITE_P(Urls, ProxyUrlTest,
                         ::testing::ValuesIn(std::vector<ProxyUrlCase>{
                             {"127.0.0.1:3128", true, "127.0.0.1", 3128, "", "",
                              "http://127.0.0.1:3128"},
                             {" http://proxy.example ", true, "proxy.example", 1080, "", "",
                              "http://proxy.example:1080"},
                             {"HTTP://u:p%40ss%3Aw%2F@proxy.example:8080/", true, "proxy.example",
                              8080, "u", "p@ss:w/", "http://proxy.example:8080"},
                             {"http://us%20er@proxy.example:1", true, "proxy.example", 1, "us er",
                              "", "http://proxy.example:1"},
                             {"http://[::1]:3128", true, "::1", 3128, "", "", "http://[::1]:3128"},
                             {"https://proxy.example", false, "", 0, "", "", ""},
                             {"socks5://u:p@proxy.example", false, "", 0, "", "", ""},
                             {"http://", false, "", 0, "", "", ""},
                             {"http://[::1", false, "", 0, "", "", ""},
                         }));

TEST(ProxyAuthorizationTest, IsBasicOfTheDecodedCredentialsAndOnlyWithAUser) {
    EXPECT_EQ("Basic dTpwQHNzOncv",
              downloader::ParseProxyUrl("http://u:p%40ss%3Aw%2F@proxy.example").Authorization());
    EXPECT_EQ("", downloader::ParseProxyUrl("http://proxy.example").Authorization());
}

struct ProxyForCase {
    const char* name;
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;
    bool legacy;  // ProxyHost/ProxyPort set to legacy.example:3128
    std::string url;
    std::string expected;  // Display() of the proxy, "" for none
};

class ProxyForTest : public ::testing::TestWithParam<ProxyForCase> {};

TEST_P(ProxyForTest, PicksTheSchemesProxyUnlessTheHostIsListed) {
    const ProxyForCase& c = GetParam();
    downloader::CConfig config;
    config.SetHttpProxy(c.httpProxy);
    config.SetHttpsProxy(c.httpsProxy);
    config.SetNoProxy(c.noProxy);
    if (c.legacy) {
        config.SetProxyHost("legacy.example");
        config.SetProxyPort(3128);
    }
    const ProxyChoice proxy = downloader::ProxyFor(config, Poco::URI(c.url));
    EXPECT_EQ(!c.expected.empty(), proxy.use);
    EXPECT_EQ(c.expected, proxy.use ? proxy.Display() : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ProxyForTest,
    ::testing::ValuesIn(std::vector<ProxyForCase>{
        {"HttpUrl", "hp:1", "sp:2", "", false, "http://h.example/f", "http://hp:1"},
        {"HttpsUrl", "hp:1", "sp:2", "", false, "https://h.example/f", "http://sp:2"},
        {"HttpsWithoutItsProxy", "hp:1", "", "", false, "https://h.example/f", ""},
        {"HttpWithoutItsProxy", "", "sp:2", "", false, "http://h.example/f", ""},
        {"LegacyForHttp", "", "", "", true, "http://h.example/f", "http://legacy.example:3128"},
        {"LegacyNotForHttps", "", "", "", true, "https://h.example/f", ""},
        {"UrlOverLegacy", "hp:1", "", "", true, "http://h.example/f", "http://hp:1"},
        {"Listed", "hp:1", "sp:2", "example", false, "http://h.example/f", ""},
        {"ListedLegacy", "", "", "h.example", true, "http://h.example/f", ""},
        {"ListedForTheSchemesPort", "hp:1", "sp:2", "h.example:443", false, "https://h.example/f",
         ""},
        {"ListedForAnotherPort", "hp:1", "sp:2", "h.example:443", false, "http://h.example/f",
         "http://hp:1"},
        {"ListedForTheUrlsPort", "hp:1", "sp:2", "h.example:8443", false,
         "https://h.example:8443/f", ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyForTest, AnUnreadableSettingThrows) {
    downloader::CConfig config;
    config.SetHttpsProxy("socks5://proxy.example");
    EXPECT_THROW(downloader::ProxyFor(config, Poco::URI("https://h.example/f")),
                 downloader::ProxySettingException);
}

// The process's proxy variables, set for one case and restored after it.
class ProxyEnvironmentTest : public ::testing::Test {
  protected:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};

    ProxyEnvironmentTest() {
        for (const char* name : kNames) {
            if (const char* value = ::getenv(name)) {
                saved_[name] = value;
            }
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironmentTest() override {
        for (const char* name : kNames) {
            ::unsetenv(name);
        }
        for (const auto& entry : saved_) {
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
    }

    downloader::CConfig Read(const std::map<std::string, std::string>& variables) {
        for (const auto& entry : variables) {
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        downloader::CConfig config;
        downloader::ReadProxyEnvironment(config);
        return config;
    }

  private:
    std::map<std::string, std::string> saved_;
};

TEST_F(ProxyEnvironmentTest, LowerCaseWinsAndCapitalHttpProxyIsIgnored) {
    const downloader::CConfig config = Read({{"HTTP_PROXY", "evil:1"},
                                             {"https_proxy", "lower:2"},
                                             {"HTTPS_PROXY", "upper:3"},
                                             {"NO_PROXY", "a.test"}});
    EXPECT_EQ("", config.GetHttpProxy());
    EXPECT_EQ("lower:2", config.GetHttpsProxy());
    EXPECT_EQ("a.test", config.GetNoProxy());
}

TEST_F(ProxyEnvironmentTest, AllProxyStandsInForTheUnsetOnes) {
    const downloader::CConfig config = Read({{"http_proxy", "web:1"},
                                             {"ALL_PROXY", "all:2"},
                                             {"no_proxy", "b.test"},
                                             {"NO_PROXY", "c.test"}});
    EXPECT_EQ("web:1", config.GetHttpProxy());
    EXPECT_EQ("all:2", config.GetHttpsProxy());
    EXPECT_EQ("b.test", config.GetNoProxy());
}

TEST_F(ProxyEnvironmentTest, EmptyVariablesCountAsUnset) {
    const downloader::CConfig config =
        Read({{"https_proxy", ""}, {"HTTPS_PROXY", "upper:3"}, {"http_proxy", ""}});
    EXPECT_EQ("", config.GetHttpProxy());
    EXPECT_EQ("upper:3", config.GetHttpsProxy());
}

}  // namespace
