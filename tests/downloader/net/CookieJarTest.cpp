#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "downloader/net/CCookieJar.h"

namespace {

using downloader::CCookieJar;

struct JarCase {
    const char* name;
    std::string client;                  // the task's Cookie header, for http://f.q.r
    std::string setBy;                   // URL whose answer sets the cookies
    std::vector<std::string> setCookie;  // its Set-Cookie fields
    std::string requestUrl;
    std::string expected;  // Cookie header for requestUrl
};

class CookieJarTest : public ::testing::TestWithParam<JarCase> {};

TEST_P(CookieJarTest, SendsWhatAppliesToTheHostAndPath) {
    CCookieJar jar;
    jar.AddClientCookies(GetParam().client, "http://f.q.r:80");
    Poco::Net::HTTPResponse response;
    for (const std::string& field : GetParam().setCookie) {
        response.add("Set-Cookie", field);
    }
    jar.Receive(response, Poco::URI(GetParam().setBy));
    EXPECT_EQ(GetParam().expected, jar.HeaderFor(Poco::URI(GetParam().requestUrl)));
}

const std::string kLong(CCookieJar::kMaxCookieBytes, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieJarTest,
    ::testing::ValuesIn(std::vector<JarCase>{
        {"ClientCookiesToTheirOrigin",
         "a=1; b=2",
         "http://f.q.r/",
         {},
         "http://F.Q.R:80/x/y",
         "a=1; b=2"},
        {"ClientCookiesNotToAnotherHostOfTheDomain",
         "a=1",
         "http://f.q.r/",
         {},
         "http://d.q.r/x",
         ""},
        {"ClientCookiesNotOutside", "a=1", "http://f.q.r/", {}, "http://q.s/x", ""},
        {"ClientCookiesNotToAnotherPort", "a=1", "http://f.q.r/", {}, "http://f.q.r:8080/x", ""},
        {"ClientCookiesNotToAnotherScheme", "a=1", "http://f.q.r/", {}, "https://f.q.r/x", ""},
        {"HostOnlyToTheSameHost", "", "http://f.q.r/", {"s=1"}, "http://F.Q.R/x", "s=1"},
        {"HostOnlyNotToOtherHosts", "", "http://f.q.r/", {"s=1"}, "http://d.q.r/x", ""},
        {"DomainToHostsBelow", "", "http://f.q.r/", {"s=1; Domain=.q.r"}, "http://d.q.r/", "s=1"},
        {"DomainToItself", "", "http://f.q.r/", {"s=1; domain=q.r"}, "http://q.r/", "s=1"},
        {"DomainOfAnotherSite", "", "http://f.q.r/", {"s=1; Domain=q.s"}, "http://q.s/", ""},
        {"DomainBelowTheHost", "", "http://f.q.r/", {"s=1; Domain=a.f.q.r"}, "http://a.f.q.r/", ""},
        {"TopLevelDomain", "", "http://f.q.r/", {"s=1; Domain=r"}, "http://x.r/", ""},
        {"AddressHostOnly", "", "http://10.1.2.3/", {"s=1; Domain=2.3"}, "http://10.1.2.3/", ""},
        {"DefaultPathIsTheDirectory",
         "",
         "http://f.q.r/d/e/f.bin",
         {"s=1"},
         "http://f.q.r/d/e/g",
         "s=1"},
        {"DefaultPathNotAbove", "", "http://f.q.r/d/e/f.bin", {"s=1"}, "http://f.q.r/d/g", ""},
        {"PathPrefixAtASlash", "", "http://f.q.r/", {"s=1; Path=/d"}, "http://f.q.r/d/f", "s=1"},
        {"PathPrefixNotInAName", "", "http://f.q.r/", {"s=1; Path=/d"}, "http://f.q.r/dx", ""},
        {"MaxAgeZeroRemoves", "s=1", "http://f.q.r/", {"s=; Max-Age=0"}, "http://f.q.r/", ""},
        {"PastExpiresRemoves",
         "",
         "http://f.q.r/",
         {"s=1", "s=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         "http://f.q.r/",
         ""},
        {"FutureExpiresKeeps",
         "",
         "http://f.q.r/",
         {"s=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
         "http://f.q.r/",
         "s=1"},
        {"MaxAgeWinsOverExpires",
         "",
         "http://f.q.r/",
         {"s=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         "http://f.q.r/",
         "s=1"},
        {"SetAgainReplaces", "", "http://f.q.r/", {"s=1", "s=2"}, "http://f.q.r/", "s=2"},
        {"ServerReplacesTheClientsName",
         "s=1; t=2",
         "http://f.q.r/",
         {"s=9"},
         "http://f.q.r/",
         "t=2; s=9"},
        {"SecureNotOverHttp", "", "http://f.q.r/", {"s=1; Secure"}, "http://f.q.r/", ""},
        {"ControlCharacterRefused", "", "http://f.q.r/", {"s=1\x01"}, "http://f.q.r/", ""},
        {"TooLongRefused", "", "http://f.q.r/", {"s=" + kLong}, "http://f.q.r/", ""},
        {"WithoutEqualsRefused", "", "http://f.q.r/", {"flag"}, "http://f.q.r/", ""},
    }),
    [](const ::testing::TestParamInfo<JarCase>& info) { return info.param.name; });

// A client cookie given without an origin (LocationTrusted) goes everywhere.
TEST(CookieJarTrustedTest, ClientCookiesWithoutOriginGoToEveryHost) {
    CCookieJar jar;
    jar.AddClientCookies("a=1", "");
    EXPECT_EQ("a=1", jar.HeaderFor(Poco::URI("https://other.example:8443/x")));
}

TEST(CookieJarLimitTest, KeepsAtMostTheLimitOfAServersCookies) {
    CCookieJar jar;
    Poco::Net::HTTPResponse response;
    for (std::size_t i = 0; i < CCookieJar::kMaxCookies + 5; ++i) {
        response.add("Set-Cookie", "c" + std::to_string(i) + "=1");
    }
    jar.Receive(response, Poco::URI("http://f.q.r/"));
    const std::string header = jar.HeaderFor(Poco::URI("http://f.q.r/"));
    const std::string last = "c" + std::to_string(CCookieJar::kMaxCookies - 1) + "=1";
    EXPECT_EQ(CCookieJar::kMaxCookies,
              static_cast<std::size_t>(std::count(header.begin(), header.end(), '=')));
    EXPECT_EQ(header.size() - last.size(), header.rfind(last));
}

}  // namespace
