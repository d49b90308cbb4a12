// The task's Authorization and Cookie headers are credentials of the origin
// (scheme, host, port) they were given for: a redirect elsewhere does not
// carry them on, unless the client trusts every location.

#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/net/HostBoundHeaders.h"
#include "downloader/probes/CHttpServerFile.h"
#include "support/HttpPeer.h"

namespace {

using downloader::CConfig;
using downloader::CHttpServerFile;
using downloader::RequestHeaders;
using testsupport::HttpPeer;

// "authorization" is lower-case here but is checked as "Authorization" on the wire. X-Trace is not
// a credential and must reach every host.
const RequestHeaders kGiven = {
    {"authorization", "Bearer t0ken"}, {"Cookie", "sid=1"}, {"X-Trace", "7"}};

struct OriginCase {
    const char* name;
    std::string target;
    bool trusted;
    bool kept;  // Authorization and Cookie go to target
};

class HeadersForTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(HeadersForTest, CredentialsGoOnlyToTheirOrigin) {
    const RequestHeaders sent =
        downloader::HeadersFor(kGiven, Poco::URI("http://h.example/a/f"),
                               Poco::URI(GetParam().target), GetParam().trusted);
    EXPECT_EQ(GetParam().kept ? 1u : 0u, sent.count("authorization"));
    EXPECT_EQ(GetParam().kept ? 1u : 0u, sent.count("Cookie"));
    EXPECT_EQ("7", sent.at("X-Trace"));
}

INSTANTIATE_TEST_SUITE_P(Targets, HeadersForTest,
                         ::testing::ValuesIn(std::vector<OriginCase>{
                             {"SameOriginOtherPath", "http://h.example/b/g?x=1", false, true},
                             {"SameOriginWrittenOtherwise", "HTTP://H.Example:80/", false, true},
                             {"AnotherHost", "http://evil.example/a/f", false, false},
                             {"AnotherHostOfTheDomain", "http://www.h.example/a/f", false, false},
                             {"AnotherPort", "http://h.example:8080/a/f", false, false},
                             {"AnotherScheme", "https://h.example/a/f", false, false},
                             {"AnotherHostTrusted", "http://evil.example/a/f", true, true},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// Three peers: the given URL's, another host (127.0.0.2) and another port.
enum class Where { Home, OtherHost, OtherPort };

struct Hop {
    Where where;
    std::string path;
};

struct RedirectCase {
    const char* name;
    std::vector<Hop> hops;  // each redirects to the next; the last has the file
    bool trusted;
    std::vector<bool> credentials;  // whether each hop got Authorization and Cookie
};

class CredentialRedirectTest : public ::testing::TestWithParam<RedirectCase> {
  protected:
    static void SetUpTestSuite() {
        home_ = new HttpPeer;
        otherHost_ = new HttpPeer("127.0.0.2");
        otherPort_ = new HttpPeer;
    }
    static void TearDownTestSuite() {
        delete home_;
        delete otherHost_;
        delete otherPort_;
    }
    void SetUp() override {
        // The peers are shared by every case, so each one is reset before a case sets its own
        // rules and reads its own Requests().
        for (HttpPeer* peer : {home_, otherHost_, otherPort_}) {
            peer->Reset();
        }
    }
    static HttpPeer& At(Where where) {
        return where == Where::Home        ? *home_
               : where == Where::OtherHost ? *otherHost_
                                           : *otherPort_;
    }

    static HttpPeer* home_;
    static HttpPeer* otherHost_;
    static HttpPeer* otherPort_;
};

HttpPeer* CredentialRedirectTest::home_ = nullptr;
HttpPeer* CredentialRedirectTest::otherHost_ = nullptr;
HttpPeer* CredentialRedirectTest::otherPort_ = nullptr;

TEST_P(CredentialRedirectTest, EachHostGetsOnlyItsOwnCredentials) {
    const std::vector<Hop>& hops = GetParam().hops;
    // Every hop but the last answers with a 302 to the next hop's URL, and the last one serves the
    // file.
    for (size_t i = 0; i + 1 < hops.size(); ++i) {
        At(hops[i].where)
            .Set(hops[i].path,
                 HttpPeer::Rule::Redirect(302, At(hops[i + 1].where).Url(hops[i + 1].path)));
    }
    At(hops.back().where).Set(hops.back().path, HttpPeer::Rule::File("0123456789"));
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetTimeout(5000);
    config->SetLocationTrusted(GetParam().trusted);
    CHttpServerFile probe(At(hops[0].where).Url(hops[0].path), kGiven, config);

    ASSERT_EQ(0, probe.Open());
    EXPECT_EQ(At(hops.back().where).Url(hops.back().path), probe.GetUrl());
    for (size_t i = 0; i < hops.size(); ++i) {
        bool found = false;
        for (const auto& request : At(hops[i].where).Requests()) {
            // Only requests for the hop's path are checked. In AwayAndBack, home's /start and
            // /file are judged on their own: both get the credentials, while /hop on the other
            // host gets none.
            if (request.target != hops[i].path) {
                continue;
            }
            found = true;
            const bool sent = GetParam().credentials[i];
            EXPECT_EQ(sent ? "Bearer t0ken" : "", request.Header("Authorization")) << i;
            EXPECT_EQ(sent ? "sid=1" : "", request.Header("Cookie")) << i;
            EXPECT_EQ("7", request.Header("X-Trace")) << i;
        }
        EXPECT_TRUE(found) << "hop " << i << " was not asked";
    }
    // What the workers send to the final URL.
    const RequestHeaders kept = probe.GetHeaders();
    EXPECT_EQ(GetParam().credentials.back() ? 1u : 0u, kept.count("authorization"));
    EXPECT_EQ(GetParam().credentials.back() ? "sid=1" : "",
              kept.count("Cookie") ? kept.at("Cookie") : "");
    EXPECT_EQ("7", kept.at("X-Trace"));
}

INSTANTIATE_TEST_SUITE_P(
    Chains, CredentialRedirectTest,
    ::testing::ValuesIn(std::vector<RedirectCase>{
        {"SameHostAndPort", {{Where::Home, "/start"}, {Where::Home, "/file"}}, false, {true, true}},
        {"AnotherHost",
         {{Where::Home, "/start"}, {Where::OtherHost, "/file"}},
         false,
         {true, false}},
        {"AnotherPort",
         {{Where::Home, "/start"}, {Where::OtherPort, "/file"}},
         false,
         {true, false}},
        {"AwayAndBack",
         {{Where::Home, "/start"}, {Where::OtherHost, "/hop"}, {Where::Home, "/file"}},
         false,
         {true, false, true}},
        {"AnotherHostTrusted",
         {{Where::Home, "/start"}, {Where::OtherHost, "/file"}},
         true,
         {true, true}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
