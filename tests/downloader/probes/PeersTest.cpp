// Checks of the faults the test peers inject on purpose. A test that expects
// the engine to refuse a shifted range, give up on a stalled connection or
// wait on a refused one passes for the wrong reason if the peer quietly
// stops injecting the fault; plain serving is checked by every download test
// that compares the bytes it got.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <string>

#include "support/HttpPeer.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

namespace {

using testsupport::HttpPeer;

struct Answer {
    int status = 0;
    std::string contentRange;
    std::string body;
};

Answer Get(int port, const std::string& target, const std::string& range,
           const std::string& ifRange = std::string()) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!range.empty()) {
        request.set("Range", range);
    }
    if (!ifRange.empty()) {
        request.set("If-Range", ifRange);
    }
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Answer answer;
    answer.status = response.getStatus();
    answer.contentRange = response.get("Content-Range", "");
    Poco::StreamCopier::copyToString(in, answer.body);
    return answer;
}

// Sends a GET of target on session and returns the answer's body stream,
// expecting status 200.
std::istream& OpenBody(Poco::Net::HTTPClientSession& session, const std::string& target) {
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", target, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse head;
    std::istream& body = session.receiveResponse(head);
    EXPECT_EQ(200, head.getStatus());
    return body;
}

TEST(HttpPeerTest, RecordsRequestsAndUsesCountedRulesInTurn) {
    HttpPeer peer;
    peer.Set("/a", HttpPeer::Rule::Status(500).Times(2));
    peer.Add("/a", HttpPeer::Rule::File("x"));
    EXPECT_EQ(500, Get(peer.Port(), "/a", "").status);
    EXPECT_EQ(500, Get(peer.Port(), "/a?q=1", "bytes=0-0").status);
    EXPECT_EQ(200, Get(peer.Port(), "/a", "").status);
    EXPECT_EQ(404, Get(peer.Port(), "/other", "").status);

    ASSERT_TRUE(peer.WaitForRequests(4, 5000));
    const auto requests = peer.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ("GET", requests[1].method);
    EXPECT_EQ("/a?q=1", requests[1].target);
    EXPECT_EQ("bytes=0-0", requests[1].Header("range"));
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_EQ("/other", requests[3].target);
}

TEST(HttpPeerTest, ShiftedRangeAndIgnoredRange) {
    HttpPeer peer;
    HttpPeer::Rule shifted = HttpPeer::Rule::File("0123456789");
    shifted.rangeShift = 2;
    peer.Set("/shifted", shifted);
    HttpPeer::Rule ignoring = HttpPeer::Rule::File("0123456789");
    ignoring.ignoreRanges = true;
    peer.Set("/ignoring", ignoring);

    const Answer moved = Get(peer.Port(), "/shifted", "bytes=1-3");
    EXPECT_EQ(206, moved.status);
    EXPECT_EQ("bytes 3-5/10", moved.contentRange);
    EXPECT_EQ("345", moved.body);
    const Answer whole = Get(peer.Port(), "/ignoring", "bytes=1-3");
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ("0123456789", whole.body);
}

TEST(HttpPeerTest, StallsRefusesBeyondTheLimitAndDrops) {
    HttpPeer peer;
    HttpPeer::Rule stalled = HttpPeer::Rule::File("0123456789");
    stalled.stall = true;
    stalled.maxConcurrent = 1;
    peer.Set("/s", stalled);
    HttpPeer::Rule dropping = HttpPeer::Rule::File("0123456789");
    dropping.dropAfter = 3;
    peer.Set("/d", dropping);

    Poco::Net::HTTPClientSession first("127.0.0.1", static_cast<Poco::UInt16>(peer.Port()));
    std::istream& stalledBody = OpenBody(first, "/s");

    EXPECT_EQ(403, Get(peer.Port(), "/s", "").status);
    peer.ReleaseStalls();
    std::string rest;
    Poco::StreamCopier::copyToString(stalledBody, rest);
    EXPECT_EQ("", rest);

    EXPECT_EQ("012", Get(peer.Port(), "/d", "").body);
}

// Gated answers share one allowance: nothing of the body passes beyond it
// until the test allows more, and the peer tells when answers wait there.
TEST(HttpPeerTest, GatedAnswersSendOnlyWhatTheTestAllows) {
    HttpPeer peer;
    HttpPeer::Rule gated = HttpPeer::Rule::File("0123456789");
    gated.gated = true;
    peer.Set("/g", gated);
    Poco::Net::HTTPClientSession first("127.0.0.1", static_cast<Poco::UInt16>(peer.Port()));
    std::istream& firstBody = OpenBody(first, "/g");
    ASSERT_TRUE(peer.WaitForHeld(1, 5000));
    peer.Allow(4);
    std::string start(4, '\0');
    firstBody.read(&start[0], 4);
    EXPECT_EQ("0123", start);
    ASSERT_TRUE(peer.WaitForHeld(1, 5000));
    EXPECT_EQ(4, peer.Requests().at(0).sent);

    Poco::Net::HTTPClientSession second("127.0.0.1", static_cast<Poco::UInt16>(peer.Port()));
    std::istream& secondBody = OpenBody(second, "/g");
    ASSERT_TRUE(peer.WaitForHeld(2, 5000));
    EXPECT_EQ(4, peer.SentFrom(0)) << "a byte passed the closed gate";
    EXPECT_FALSE(peer.WaitForHeld(3, 100));

    peer.OpenGate();
    std::string rest;
    Poco::StreamCopier::copyToString(firstBody, rest);
    EXPECT_EQ("456789", rest);
    std::string whole;
    Poco::StreamCopier::copyToString(secondBody, whole);
    EXPECT_EQ("0123456789", whole);
    // The peer counts a write after it has made it: the count is settled once
    // the peer has ended its answers.
    ASSERT_TRUE(peer.WaitUntilIdle(5000));
    EXPECT_EQ(10, peer.SentFrom(1));
}

TEST(HttpPeerTest, AnIfRangeOfAnotherVersionGetsTheWholeFile) {
    HttpPeer peer;
    peer.Set("/v", HttpPeer::Rule::File("0123456789").Header("ETag", "\"v2\""));
    const Answer changed = Get(peer.Port(), "/v", "bytes=2-3", "\"v1\"");
    EXPECT_EQ(200, changed.status);
    EXPECT_EQ("0123456789", changed.body);
    const Answer same = Get(peer.Port(), "/v", "bytes=2-3", "\"v2\"");
    EXPECT_EQ(206, same.status);
    EXPECT_EQ("23", same.body);
}

TEST(NginxTest, RefusesConnectionsBeyondTheLimitWith403) {
    testsupport::TempDir root;
    testsupport::WriteFile(root.File("big.bin"), std::string(1 << 20, 'x'));
    testsupport::Nginx::Options options;
    options.rateLimit = 4096;
    options.connectionLimit = 1;
    testsupport::Nginx nginx(root.Path(), options);

    // The first answer trickles at the rate limit, so its connection stays
    // busy while the second one arrives.
    Poco::Net::HTTPClientSession first("127.0.0.1", static_cast<Poco::UInt16>(nginx.Port()));
    first.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", "/big.bin", Poco::Net::HTTPMessage::HTTP_1_1);
    first.sendRequest(request);
    Poco::Net::HTTPResponse head;
    first.receiveResponse(head);
    EXPECT_EQ(200, head.getStatus());

    EXPECT_EQ(403, Get(nginx.Port(), "/big.bin", "").status);
}

}  // namespace
