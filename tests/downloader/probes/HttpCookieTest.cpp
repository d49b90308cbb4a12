#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/probes/CHttpServerFile.h"
#include "support/HttpPeer.h"

namespace {

using downloader::CConfig;
using downloader::CHttpServerFile;
using downloader::RequestHeaders;
using testsupport::HttpPeer;

Poco::SharedPtr<CConfig> Config() {
    Poco::SharedPtr<CConfig> config(new CConfig);
    config->SetTimeout(5000);
    return config;
}

// The request target the peer sees as the probe's proxy.
std::string AsProxied(const std::string& host, const std::string& path) {
    return "http://" + host + ":80" + path;
}

// The peer acts as the proxy, so the probe can name any host while every
// request reaches the peer with its absolute URL.
class CookieOnTheWireTest : public ::testing::Test {
  protected:
    int32_t Open(const std::string& url, const std::string& cookie = "id=7") {
        Poco::SharedPtr<CConfig> config = Config();
        config->SetProxyHost("127.0.0.1");
        config->SetProxyPort(peer_.Port());
        probe_ = new CHttpServerFile(url, {{"Cookie", cookie}, {"X-Other", "1"}}, config);
        return probe_->Open();
    }
    // The Cookie header each request carried ("-" for none).
    std::vector<std::string> CookiesSent() const {
        std::vector<std::string> cookies;
        for (const auto& request : peer_.Requests()) {
            EXPECT_EQ("1", request.Header("X-Other"));
            cookies.push_back(request.HasHeader("Cookie") ? request.Header("Cookie") : "-");
        }
        return cookies;
    }

    HttpPeer peer_;
    Poco::SharedPtr<CHttpServerFile> probe_;
};

// The client's cookie is a credential of its origin: not even another host
// of the same domain gets it.
TEST_F(CookieOnTheWireTest, CookieStaysWithItsHostAndIsDroppedAfterLeavingIt) {
    peer_.Set(AsProxied("f.q.r", "/start"), HttpPeer::Rule::Redirect(302, "/next"));
    peer_.Set(AsProxied("f.q.r", "/next"), HttpPeer::Rule::Redirect(302, "http://d.q.r/bare"));
    peer_.Set(AsProxied("d.q.r", "/bare"), HttpPeer::Rule::Redirect(302, "http://q.s/file"));
    peer_.Set(AsProxied("q.s", "/file"), HttpPeer::Rule::File("0123456789"));

    EXPECT_EQ(0, Open("http://f.q.r/start"));
    EXPECT_EQ("http://q.s/file", probe_->GetUrl());
    EXPECT_EQ((std::vector<std::string>{"id=7", "id=7", "-", "-"}), CookiesSent());
    EXPECT_EQ(0u, probe_->GetHeaders().count("Cookie"));
    EXPECT_EQ(1u, probe_->GetHeaders().count("X-Other"));
}

TEST_F(CookieOnTheWireTest, CookieIsKeptWhenTheFinalUrlHasItsOrigin) {
    peer_.Set(AsProxied("f.q.r", "/start"),
              HttpPeer::Rule::Redirect(301, "http://f.q.r:80/files/file"));
    peer_.Set(AsProxied("f.q.r", "/files/file"), HttpPeer::Rule::File("0123456789"));

    EXPECT_EQ(0, Open("http://f.q.r/start"));
    EXPECT_EQ((std::vector<std::string>{"id=7", "id=7"}), CookiesSent());
    EXPECT_EQ("id=7", probe_->GetHeaders()["Cookie"]);
}

TEST_F(CookieOnTheWireTest, HostMerelyContainingTheDomainGetsNoCookie) {
    peer_.Set(AsProxied("f.q.r", "/start"),
              HttpPeer::Rule::Redirect(302, "http://f.q.r.attacker.example/file"));
    peer_.Set(AsProxied("f.q.r.attacker.example", "/file"), HttpPeer::Rule::File("0123456789"));

    EXPECT_EQ(0, Open("http://f.q.r/start"));
    EXPECT_EQ((std::vector<std::string>{"id=7", "-"}), CookiesSent());
    EXPECT_EQ(0u, probe_->GetHeaders().count("Cookie"));
}

TEST_F(CookieOnTheWireTest, CookieIsKeptWhenTheProbeFails) {
    peer_.Set(AsProxied("f.q.r", "/start"), HttpPeer::Rule::Redirect(302, "http://q.s/missing"));
    peer_.Set(AsProxied("q.s", "/missing"), HttpPeer::Rule::Status(404));

    EXPECT_EQ(-12404, Open("http://f.q.r/start"));
    EXPECT_EQ("id=7", probe_->GetHeaders()["Cookie"]);
}

// Cookies set on the way go to the hosts and paths they name; the workers
// get the ones for the final URL.
TEST_F(CookieOnTheWireTest, CookiesSetOnTheWayGoWhereTheyApply) {
    peer_.Set(AsProxied("f.q.r", "/start"), HttpPeer::Rule::Redirect(302, "http://d.q.r/files/next")
                                                .Header("Set-Cookie", "wide=1; Domain=q.r; Path=/")
                                                .Header("Set-Cookie", "mine=2")
                                                .Header("Set-Cookie", "id=8; Domain=.q.r"));
    peer_.Set(AsProxied("d.q.r", "/files/next"),
              HttpPeer::Rule::Redirect(302, "http://d.q.r/other/file")
                  .Header("Set-Cookie", "deep=3")
                  .Header("Set-Cookie", "wide=; Domain=q.r; Path=/; Max-Age=0"));
    peer_.Set(AsProxied("d.q.r", "/other/file"),
              HttpPeer::Rule::File("0123456789").Header("Set-Cookie", "last=4; Path=/other"));

    EXPECT_EQ(0, Open("http://f.q.r/start"));
    // The server's id replaces the client's; "mine" stays on f.q.r, "deep"
    // on /files, "wide" is removed before the last request.
    EXPECT_EQ((std::vector<std::string>{"id=7", "wide=1; id=8", "id=8"}), CookiesSent());
    EXPECT_EQ("id=8; last=4", probe_->GetHeaders()["Cookie"]);
}

TEST_F(CookieOnTheWireTest, ACookieForAnotherDomainIsNotTaken) {
    peer_.Set(AsProxied("f.q.r", "/start"), HttpPeer::Rule::Redirect(302, "http://q.s/file")
                                                .Header("Set-Cookie", "stolen=1; Domain=q.s"));
    peer_.Set(AsProxied("q.s", "/file"), HttpPeer::Rule::File("0123456789"));

    EXPECT_EQ(0, Open("http://f.q.r/start"));
    EXPECT_EQ((std::vector<std::string>{"id=7", "-"}), CookiesSent());
    EXPECT_EQ(0u, probe_->GetHeaders().count("Cookie"));
}

TEST_F(CookieOnTheWireTest, ASizeUnknownAnswerAlsoLeavesOnlyTheFinalHostsCookies) {
    HttpPeer::Rule noLength = HttpPeer::Rule::File("0123456789");
    noLength.ignoreRanges = true;
    noLength.contentLength = "omit";
    noLength.Header("Set-Cookie", "s=1");
    peer_.Set(AsProxied("f.q.r", "/start"), HttpPeer::Rule::Redirect(302, "http://q.s/file"));
    peer_.Set(AsProxied("q.s", "/file"), noLength);

    EXPECT_EQ(common::kSizeUnknown, Open("http://f.q.r/start"));
    EXPECT_EQ("s=1", probe_->GetHeaders()["Cookie"]);
}

}  // namespace
