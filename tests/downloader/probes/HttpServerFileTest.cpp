#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/ResultCodes.h"
#include "downloader/probes/CHttpServerFile.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"

namespace {

using downloader::CConfig;
using downloader::CHttpServerFile;
using downloader::RequestHeaders;
using probetest::LogCapture;
using testsupport::HttpPeer;

std::string Bytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// One scripted peer for the whole suite; every test starts from no rules and
// an empty request log.
class HttpProbeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { peer_ = new HttpPeer; }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        peer_->Reset();
        config_ = new CConfig;
        config_->SetTimeout(5000);
    }

    int32_t Open(const std::string& path, const RequestHeaders& headers = RequestHeaders()) {
        probe_ = new CHttpServerFile(peer_->Url(path), headers, config_);
        return probe_->Open();
    }
    // "GET+range", "HEAD", ... for every request the peer saw.
    static std::vector<std::string> Sequence() {
        std::vector<std::string> sequence;
        for (const auto& request : peer_->Requests()) {
            sequence.push_back(request.method + (request.HasHeader("Range") ? "+range" : ""));
        }
        return sequence;
    }

    static HttpPeer* peer_;
    Poco::SharedPtr<CConfig> config_;
    Poco::SharedPtr<CHttpServerFile> probe_;
};

HttpPeer* HttpProbeTest::peer_ = nullptr;

TEST_F(HttpProbeTest, AnswersAreUnknownBeforeOpen) {
    CHttpServerFile probe(peer_->Url("/f"), RequestHeaders(), config_);
    EXPECT_EQ(-1, probe.GetFileSize());
    EXPECT_FALSE(probe.IsRangeSupported());
    EXPECT_EQ(0, probe.GetStatus());
    EXPECT_EQ("", probe.GetFileName());
    EXPECT_EQ(peer_->Url("/f"), probe.GetUrl());
    EXPECT_TRUE(peer_->Requests().empty());
}

// ---- Request sequences for refusals ----

struct SequenceCase {
    std::string label;
    std::vector<HttpPeer::Rule> rules;  // rules of "/f", in turn
    int32_t result;
    std::vector<std::string> sequence;
};

class HttpProbeSequenceTest : public HttpProbeTest,
                              public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(HttpProbeSequenceTest, RetriesWithSimplerRequests) {
    for (const auto& rule : GetParam().rules) {
        peer_->Add("/f", rule);
    }
    LogCapture log;
    EXPECT_EQ(GetParam().result, Open("/f"));
    EXPECT_EQ(GetParam().sequence, Sequence());
    if (GetParam().result < 0) {
        // "HTTP 404 Not Found from http://127.0.0.1:<port>/f"
        const std::string status = "HTTP " + std::to_string(-12000 - GetParam().result) + " ";
        const std::string where = " from " + peer_->Url("/f");
        const std::string message = probe_->GetErrorMessage();
        EXPECT_EQ(message.rfind(status, 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), where.size())), where);
        EXPECT_TRUE(log.HasError(message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HttpProbeSequenceTest,
    ::testing::ValuesIn(std::vector<SequenceCase>{
        {"NotFoundEverywhere",
         {HttpPeer::Rule::Status(404)},
         -12404,
         {"GET+range", "HEAD+range", "GET"}},
        {"NotFoundThenHeadWorks",
         {HttpPeer::Rule::Status(404).Times(1), HttpPeer::Rule::File(Bytes(10))},
         0,
         {"GET+range", "HEAD+range"}},
        {"RangeNotSatisfiable", {HttpPeer::Rule::Status(416)}, -12416, {"GET+range", "GET"}},
        // A passing fault is no refusal of the Range: the planner asks again
        // with it (its retry policy), so range support is not given up.
        {"ServerError", {HttpPeer::Rule::Status(500)}, -12500, {"GET+range"}},
        {"ForbiddenThenWholeFile",
         {HttpPeer::Rule::Status(403).Times(1), HttpPeer::Rule::File(Bytes(10))},
         0,
         {"GET+range", "GET"}},
    }),
    [](const auto& info) { return info.param.label; });

// ---- Size and range support ----

struct SizeCase {
    std::string label;
    std::vector<HttpPeer::Rule> rules;
    int32_t result;
    int64_t size;
    bool range;
    std::vector<std::string> sequence;
};

HttpPeer::Rule WithContentRange(const std::string& text) {
    HttpPeer::Rule rule = HttpPeer::Rule::File(Bytes(5000));
    rule.contentRange = text;
    return rule;
}

HttpPeer::Rule WholeFile(std::size_t n, const char* contentLength = nullptr) {
    HttpPeer::Rule rule = HttpPeer::Rule::File(Bytes(n));
    rule.ignoreRanges = true;
    if (contentLength != nullptr) {
        rule.contentLength = std::string(contentLength);
    }
    return rule;
}

HttpPeer::Rule Chunked(HttpPeer::Rule rule) {
    rule.chunked = 100;
    return rule;
}

HttpPeer::Rule HeadCut(HttpPeer::Rule rule, const std::string& where) {
    rule.headCut = where;
    return rule;
}

class HttpProbeSizeTest : public HttpProbeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HttpProbeSizeTest, ReadsSizeAndRangeSupport) {
    for (const auto& rule : GetParam().rules) {
        peer_->Add("/f", rule);
    }
    EXPECT_EQ(GetParam().result, Open("/f"));
    EXPECT_EQ(GetParam().size, probe_->GetFileSize());
    EXPECT_EQ(GetParam().range, probe_->IsRangeSupported());
    EXPECT_EQ(GetParam().sequence, Sequence());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpProbeSizeTest,
    ::testing::ValuesIn(std::vector<SizeCase>{
        {"PartialWithContentRange",
         {HttpPeer::Rule::File(Bytes(5000))},
         0,
         5000,
         true,
         {"GET+range"}},
        {"RangeIgnored", {WholeFile(1000)}, 0, 1000, false, {"GET+range"}},
        {"WholeFileWithoutLength", {WholeFile(1000, "omit")}, 10603, -1, false, {"GET+range"}},
        // A length nobody can be sure of is no size at all, and not "unknown":
        // the end of such a body could not be told either.
        {"WholeFileMalformedLength", {WholeFile(1000, "12x")}, -10622, -1, false, {"GET+range"}},
        {"WholeFileNegativeLength", {WholeFile(1000, "-5")}, -10622, -1, false, {"GET+range"}},
        {"WholeFileConflictingLengths",
         {WholeFile(1000, "1000, 999")},
         -10622,
         -1,
         false,
         {"GET+range"}},
        {"WholeFileRepeatedLength", {WholeFile(1000, "1000, 1000")}, 0, 1000, false, {"GET+range"}},
        {"UnreadableContentRange",
         {WithContentRange("bytes 5-6/5000")},
         -4,
         0,
         true,
         {"GET+range"}},
        // The size is not told: a download of unknown size, in one piece.
        {"ContentRangeWithoutTotal",
         {WithContentRange("bytes 0-1/*")},
         10603,
         -1,
         false,
         {"GET+range"}},
        {"ContentRangeEmptyTotal", {WithContentRange("bytes 0-1/")}, -4, 0, true, {"GET+range"}},
        {"ContentRangeTotalBelowTheRange",
         {WithContentRange("bytes 0-1/1")},
         -4,
         0,
         true,
         {"GET+range"}},
        {"PartialWithoutContentRangeThenHead",
         {WithContentRange("omit").Times(1), HttpPeer::Rule::File(Bytes(5000))},
         0,
         5000,
         true,
         {"GET+range", "HEAD"}},
        {"PartialWithoutContentRangeHeadRefused",
         {WithContentRange("omit").Times(1), HttpPeer::Rule::Status(403)},
         10603,
         -1,
         false,
         {"GET+range", "HEAD"}},
        {"Chunked", {Chunked(WholeFile(1000))}, 10603, -1, false, {"GET+range"}},
        {"ChunkedPartial",
         {Chunked(HttpPeer::Rule::File(Bytes(5000)))},
         0,
         5000,
         true,
         {"GET+range"}},
        // The coding would override the length: neither is a size.
        {"ChunkedWithContentLength",
         {Chunked(WholeFile(1000, "1000"))},
         -10622,
         -1,
         false,
         {"GET+range"}},
        {"OtherTransferCoding",
         {WholeFile(1000, "omit").Header("Transfer-Encoding", "gzip")},
         -10622,
         -1,
         false,
         {"GET+range"}},
        // A head the connection cut is no answer: the exchange failed.
        {"HeadCutAfterTheStatusLine",
         {HeadCut(WholeFile(1000), "status")},
         -10500,
         -1,
         false,
         {"GET+range"}},
        {"HeadCutBeforeContentRange",
         {HeadCut(HttpPeer::Rule::File(Bytes(5000)), "Content-Range")},
         -10500,
         -1,
         false,
         {"GET+range"}},
        {"PartialWithoutContentRangeHeadNegative",
         {WithContentRange("omit").Times(1), WholeFile(0, "-1")},
         10603,
         -1,
         false,
         {"GET+range", "HEAD"}},
    }),
    [](const auto& info) { return info.param.label; });

TEST_F(HttpProbeTest, MalformedLengthOfTheSeparateRequestIsAnError) {
    peer_->Add("/f", WithContentRange("omit").Times(1));
    peer_->Add("/f", WholeFile(10, "ten"));
    LogCapture log;
    EXPECT_EQ(common::kHttpError, Open("/f"));
    const std::string failed = "request to " + peer_->Url("/f") + " failed: ";
    EXPECT_EQ(probe_->GetErrorMessage().rfind(failed, 0), 0u) << probe_->GetErrorMessage();
    EXPECT_TRUE(log.HasError(failed));
}

// ---- Redirects ----

struct RedirectCase {
    std::string label;
    int status;
    std::string location;  // "{base}" stands for http://127.0.0.1:<port>
    std::string finalPath;
};

class HttpProbeRedirectTest : public HttpProbeTest,
                              public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(HttpProbeRedirectTest, FollowsToTheFile) {
    std::string location = GetParam().location;
    const std::string base = peer_->Url("");
    if (location.rfind("{base}", 0) == 0) {
        location = base + location.substr(6);
    }
    peer_->Set("/a/start", HttpPeer::Rule::Redirect(GetParam().status, location));
    peer_->Set(GetParam().finalPath, HttpPeer::Rule::File(Bytes(300)));

    EXPECT_EQ(0, Open("/a/start"));
    EXPECT_EQ(peer_->Url(GetParam().finalPath), probe_->GetUrl());
    EXPECT_EQ(300, probe_->GetFileSize());
    EXPECT_EQ(206, probe_->GetStatus());
    const auto requests = peer_->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(GetParam().finalPath, requests[1].target);
    EXPECT_EQ("bytes=0-1", requests[1].Header("Range"));
}

INSTANTIATE_TEST_SUITE_P(
    Locations, HttpProbeRedirectTest,
    ::testing::ValuesIn(std::vector<RedirectCase>{
        {"AbsolutePath301", 301, "/b/file.bin", "/b/file.bin"},
        {"Relative302", 302, "file.bin", "/a/file.bin"},
        {"ParentRelative303", 303, "../c/file.bin", "/c/file.bin"},
        {"Absolute307", 307, "{base}/d/file.bin", "/d/file.bin"},
        {"Absolute308", 308, "{base}/d/file.bin", "/d/file.bin"},
        {"Relative308", 308, "file.bin", "/a/file.bin"},
        {"RelativeWithAnEncodedSlash", 302, "g%2Fh/file.bin", "/a/g%2Fh/file.bin"},
        {"DotSegmentsOfARelativeOne", 302, "./x/../g%2Fh/file.bin", "/a/g%2Fh/file.bin"},
    }),
    [](const auto& info) { return info.param.label; });

TEST_F(HttpProbeTest, RedirectToAnotherSchemeReturnsItsUrl) {
    const std::string target = "ftp://files.example/x.bin";
    peer_->Set("/f", HttpPeer::Rule::Redirect(302, target));
    LogCapture log;
    EXPECT_EQ(common::kSchemeNotFound, Open("/f"));
    EXPECT_EQ(target, probe_->GetUrl());
    EXPECT_TRUE(log.HasError("Scheme not found"));
}

// The peer speaks plain HTTP: a probe that followed the redirect over TLS
// fails in the handshake, with TLS's code.
TEST_F(HttpProbeTest, RedirectToHttpsIsFollowedOverTls) {
    const std::string plain = peer_->Url("/x");
    peer_->Set("/f", HttpPeer::Rule::Redirect(302, "https" + plain.substr(4)));
    peer_->Set("/x", HttpPeer::Rule::File(Bytes(10)));
    LogCapture log;
    EXPECT_EQ(common::kTlsFailed, Open("/f"));
}

TEST_F(HttpProbeTest, RedirectWithoutLocationIsAnError) {
    peer_->Set("/f", HttpPeer::Rule::Status(302));
    LogCapture log;
    EXPECT_EQ(common::kHttpError, Open("/f"));
    const std::string failed = "request to " + peer_->Url("/f") + " failed: ";
    EXPECT_EQ(probe_->GetErrorMessage().rfind(failed, 0), 0u) << probe_->GetErrorMessage();
    EXPECT_TRUE(log.HasError(failed));
}

// Seven attempts in a row on one URL are allowed, the eighth is refused.
TEST_F(HttpProbeTest, RepeatGuardAllowsSevenAttemptsOnOneUrl) {
    peer_->Set("/self", HttpPeer::Rule::Redirect(302, "/self").Times(6));
    peer_->Add("/self", HttpPeer::Rule::File(Bytes(40)));
    EXPECT_EQ(0, Open("/self"));
    EXPECT_EQ(40, probe_->GetFileSize());
    EXPECT_EQ(7u, peer_->Requests().size());

    peer_->Reset();
    peer_->Set("/self", HttpPeer::Rule::Redirect(302, "/self").Times(7));
    peer_->Add("/self", HttpPeer::Rule::File(Bytes(40)));
    EXPECT_EQ(common::kRedirectLoop, Open("/self"));
    EXPECT_EQ(7u, peer_->Requests().size());
}

TEST_F(HttpProbeTest, AlternatingRedirectsAreBounded) {
    peer_->Set("/a", HttpPeer::Rule::Redirect(302, "/b"));
    peer_->Set("/b", HttpPeer::Rule::Redirect(301, peer_->Url("/a")));
    LogCapture log;
    EXPECT_EQ(common::kRedirectLoop, Open("/a"));
    // The limit's worth of redirects followed, the next one refused.
    EXPECT_EQ(static_cast<std::size_t>(CHttpServerFile::kMaxRedirects + 1),
              peer_->Requests().size());
    EXPECT_TRUE(log.HasError("more than " + std::to_string(CHttpServerFile::kMaxRedirects) +
                             " redirects, the last to "));
}

TEST_F(HttpProbeTest, RedirectsBelowTheBoundAreFollowed) {
    for (int i = 0; i < CHttpServerFile::kMaxRedirects; ++i) {
        peer_->Set("/r" + std::to_string(i),
                   HttpPeer::Rule::Redirect(302, "/r" + std::to_string(i + 1)));
    }
    peer_->Set("/r" + std::to_string(CHttpServerFile::kMaxRedirects),
               HttpPeer::Rule::File(Bytes(7)));
    EXPECT_EQ(0, Open("/r0"));
    EXPECT_EQ(7, probe_->GetFileSize());
}

// ---- File names ----

struct NameCase {
    std::string label;
    std::string path;
    std::string disposition;  // empty: no Content-Disposition
    bool useFileName;
    std::string fileName;
    std::string expected;
};

class HttpProbeNameTest : public HttpProbeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HttpProbeNameTest, NamesTheFile) {
    HttpPeer::Rule rule = HttpPeer::Rule::File(Bytes(10));
    if (!GetParam().disposition.empty()) {
        rule.Header("Content-Disposition", GetParam().disposition);
    }
    peer_->Set(GetParam().path, rule);
    config_->SetUseFileName(GetParam().useFileName);
    config_->SetFileName(GetParam().fileName);
    EXPECT_EQ(0, Open(GetParam().path));
    EXPECT_EQ(GetParam().expected, probe_->GetFileName());
}

INSTANTIATE_TEST_SUITE_P(
    Names, HttpProbeNameTest,
    ::testing::ValuesIn(std::vector<NameCase>{
        {"Quoted", "/f", "attachment; filename=\"setup.exe\"", false, "", "setup.exe"},
        {"QuotedBeforeMore", "/f", "attachment; filename=\"a b.exe\"; size=3", false, "",
         "a b.exe"},
        {"Unquoted", "/f", "attachment; filename=setup 2.exe", false, "", "setup 2.exe"},
        {"SlashEnd", "/dir/", "", false, "", "index.html"},
        {"Query", "/get.php?id=3", "", false, "", "get.php"},
        {"PathName", "/files/tool.tar.gz", "", false, "", "tool.tar.gz"},
        {"EncodedSlashInADirectory", "/api/projects/group%2Fproject/file.bin", "", false, "",
         "file.bin"},
        {"EncodedSlashInTheName", "/dl/group%2Ffile.bin", "", false, "", "group%2Ffile.bin"},
        {"SlashInTheQuery", "/get?f=a/b.bin", "", false, "", "get"},
        {"UseFileName", "/get.php?id=3", "attachment; filename=\"setup.exe\"", true, "mine.bin",
         "mine.bin"},
        {"FileNameWithoutUseFileName", "/f", "attachment; filename=\"setup.exe\"", false,
         "mine.bin", "setup.exe"},
        {"UseFileNameButEmpty", "/f", "attachment; filename=\"setup.exe\"", true, "", "setup.exe"},
    }),
    [](const auto& info) { return info.param.label; });

// ---- The request target ----

class HttpProbeTargetTest : public HttpProbeTest,
                            public ::testing::WithParamInterface<std::string> {};

// The path and query go exactly as the URL writes them: an encoded "/" is
// one byte of its segment, not a separator.
TEST_P(HttpProbeTargetTest, AsksForThePathAsWritten) {
    peer_->Set(GetParam(), HttpPeer::Rule::File(Bytes(10)));
    EXPECT_EQ(0, Open(GetParam()));
    const auto requests = peer_->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(GetParam(), requests[0].target);
}

INSTANTIATE_TEST_SUITE_P(Paths, HttpProbeTargetTest,
                         ::testing::Values("/api/projects/group%2Fproject/file.bin",
                                           "/a%20b/c%3Fd.bin?x=%2F%26&y=1", "/f(1)!$,.bin",
                                           "/%7Euser/f.bin"));

// ---- Headers on the wire ----

TEST_F(HttpProbeTest, SendsRefererUserAgentAndMapHeaders) {
    peer_->Set("/f", HttpPeer::Rule::File(Bytes(10)));
    config_->SetReferrer("http://portal.example/page");
    config_->SetUserAgent("Installer/1.0");
    EXPECT_EQ(0, Open("/f", {{"Cookie", "session=42"}, {"X-Trace", "abc"}}));
    const auto requests = peer_->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("http://portal.example/page", requests[0].Header("Referer"));
    EXPECT_FALSE(requests[0].HasHeader("Referrer"));
    EXPECT_EQ("Installer/1.0", requests[0].Header("User-Agent"));
    EXPECT_EQ("bytes=0-1", requests[0].Header("Range"));
    EXPECT_EQ("abc", requests[0].Header("X-Trace"));
    EXPECT_EQ("session=42", requests[0].Header("Cookie"));
    EXPECT_EQ("session=42", probe_->GetHeaders()["Cookie"]);
}

// The client may name its own User-Agent, but the ranges are the engine's:
// a Range or If-Range in the map is never sent.
TEST_F(HttpProbeTest, MapEntriesReplaceUserAgentButNotTheRange) {
    peer_->Set("/f", HttpPeer::Rule::File(Bytes(10)));
    config_->SetUserAgent("Installer/1.0");
    EXPECT_EQ(0, Open("/f", {{"User-Agent", "Client/2"},
                             {"Range", "bytes=2-3"},
                             {"If-Range", "\"v1\""},
                             {"X-Bad", "a\r\nInjected: 1"}}));
    EXPECT_EQ(10, probe_->GetFileSize());
    const auto requests = peer_->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("Client/2", requests[0].Header("User-Agent"));
    EXPECT_EQ("bytes=0-1", requests[0].Header("Range"));
    EXPECT_FALSE(requests[0].HasHeader("If-Range"));
    EXPECT_FALSE(requests[0].HasHeader("Referer"));
    // A value that would end the header line is not sent at all.
    EXPECT_FALSE(requests[0].HasHeader("X-Bad"));
    EXPECT_FALSE(requests[0].HasHeader("Injected"));
}

TEST_F(HttpProbeTest, PostSendsTheFormBodyWithoutRange) {
    peer_->Set("/form", HttpPeer::Rule::File(Bytes(64)));
    config_->GetServerFileConfig()->SetMethod("POST");
    config_->GetServerFileConfig()->SetBody("user=ann&lang=en+GB");
    EXPECT_EQ(0, Open("/form"));
    EXPECT_EQ(64, probe_->GetFileSize());
    EXPECT_FALSE(probe_->IsRangeSupported());
    const auto requests = peer_->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_EQ("application/x-www-form-urlencoded", requests[0].Header("Content-Type"));
    // The form is sent as HTMLForm encodes it again.
    EXPECT_EQ("user=ann&lang=en%20GB", requests[0].body);
    EXPECT_EQ(std::to_string(requests[0].body.size()), requests[0].Header("Content-Length"));
}

TEST_F(HttpProbeTest, ConfiguredHeadMethodReplacesGet) {
    peer_->Set("/f", HttpPeer::Rule::File(Bytes(10)));
    config_->GetServerFileConfig()->SetMethod("HEAD");
    EXPECT_EQ(0, Open("/f"));
    EXPECT_EQ(std::vector<std::string>{"HEAD+range"}, Sequence());
    config_->GetServerFileConfig()->SetMethod("head");
    peer_->Reset();
    peer_->Set("/f", HttpPeer::Rule::File(Bytes(10)));
    EXPECT_EQ(0, Open("/f"));
    EXPECT_EQ(std::vector<std::string>{"GET+range"}, Sequence());
}

TEST_F(HttpProbeTest, TracesRequestAndResponseAtDebugLevel) {
    peer_->Set("/f", HttpPeer::Rule::File(Bytes(10)));
    config_->SetUserAgent("Installer/1.0");
    LogCapture log;
    EXPECT_EQ(0, Open("/f"));
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(Poco::Message::PRIO_DEBUG, line.priority);
        lines.push_back(line.text);
    }
    // The request's own Host header names the port too.
    const std::string authority = peer_->Url("").substr(std::string("http://").size());
    const std::vector<std::string> head{"HttpServerFile send request",
                                        "Host: 127.0.0.1",
                                        "GET /f",
                                        "Host: " + authority,
                                        "User-Agent: Installer/1.0",
                                        "Range: bytes=0-1",
                                        std::string(42, '-'),
                                        "HttpServerFile receive response: 206"};
    ASSERT_GE(lines.size(), head.size() + 1);
    EXPECT_EQ(head, std::vector<std::string>(lines.begin(), lines.begin() + head.size()));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Content-Range: bytes 0-1/10"));
    EXPECT_EQ(std::string(32, '-'), lines.back());
}

// ---- Failures and unsafe input ----

TEST_F(HttpProbeTest, NoServerGivesHostNotFound) {
    const int port = testsupport::FreeLoopbackPort();
    LogCapture log;
    CHttpServerFile probe("http://127.0.0.1:" + std::to_string(port) + "/f", RequestHeaders(),
                          config_);
    EXPECT_EQ(common::kHostNotFound, probe.Open());
    const std::string refused =
        "cannot connect to 127.0.0.1:" + std::to_string(port) + ": connection refused";
    EXPECT_EQ(probe.GetErrorMessage(), refused);
    EXPECT_TRUE(log.HasError(refused));
}

TEST_F(HttpProbeTest, PasswordIsMaskedInLogLines) {
    peer_->Set("/f", HttpPeer::Rule::Status(404));
    LogCapture log;
    const std::string url = "http://ann:hunter2@127.0.0.1:" + std::to_string(peer_->Port()) + "/f";
    CHttpServerFile probe(url, RequestHeaders(), config_);
    EXPECT_EQ(-12404, probe.Open());
    const std::string shown =
        "HTTP 404 Not Found from http://ann:****@127.0.0.1:" + std::to_string(peer_->Port()) + "/f";
    EXPECT_EQ(probe.GetErrorMessage(), shown);
    EXPECT_TRUE(log.HasError(shown));
    EXPECT_FALSE(log.Contains("hunter2"));
}

TEST_F(HttpProbeTest, RawControlCharacterInUrlIsRefusedBeforeSending) {
    LogCapture log;
    CHttpServerFile probe(peer_->Url("/f?a=1\r\nX-Injected: 1"), RequestHeaders(), config_);
    EXPECT_EQ(common::kUnsafeUrl, probe.Open());
    EXPECT_TRUE(log.HasError("URL with control characters refused: "));
    EXPECT_TRUE(log.Contains("%0D%0AX-Injected"));
    EXPECT_TRUE(peer_->Requests().empty());
}

TEST_F(HttpProbeTest, EncodedControlCharactersStayEncodedOnTheWire) {
    peer_->Set("/a%0D%0Ab", HttpPeer::Rule::File(Bytes(10)));
    peer_->Set("/q?x=%0D%0AY", HttpPeer::Rule::File(Bytes(10)));
    EXPECT_EQ(0, Open("/a%0D%0Ab"));
    EXPECT_EQ(0, Open("/q?x=%0D%0AY"));
    const auto requests = peer_->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/a%0D%0Ab", requests[0].target);
    EXPECT_EQ("/q?x=%0D%0AY", requests[1].target);
}

}  // namespace
