/*
 * Probes http(s) URLs before a download. Probe sends one request, GET with a Range (RangeOf(0, 1))
 * at first, reads only the answer's head and closes the connection. It then checks the framing and
 * branches on the status. 200 and 206 record the size, range support, name, validator and final
 * URL. Redirects recurse into Probe or hand over to another scheme's probe, while a refused Range
 * or a 404 is asked again in another form. cookies_ gathers cookies across all requests, and after
 * success KeepHeadersFor leaves the headers and cookies for the final URL.
 */
#include "downloader/probes/CHttpServerFile.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>

#include <vector>

#include "common/ResultCodes.h"
#include "downloader/net/CHttpCustomClientSession.h"
#include "downloader/net/ConnectFailure.h"
#include "downloader/net/ContentLength.h"
#include "downloader/net/ContentRange.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/HostBoundHeaders.h"
#include "downloader/net/RawUrl.h"
#include "downloader/net/ResponseHead.h"
#include "downloader/net/Schemes.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/types/CRetryPolicy.h"

namespace downloader {
namespace {

// ETag, else Last-Modified; only printable ASCII is kept (it is stored in the
// segment header and sent back in If-Range).
std::string ValidatorOf(const Poco::Net::HTTPResponse& response) {
    // The ETag wins, and Last-Modified is only its default. A single byte outside 0x20–0x7e drops
    // the whole value rather than trimming it, leaving the source without a validator.
    std::string value = response.get("ETag", response.get("Last-Modified", ""));
    for (char c : value) {
        if (c < 0x20 || c > 0x7e) {
            return std::string();
        }
    }
    return value;
}

Poco::Logger& Log() {
    return Poco::Logger::root();
}

// Closes the connection; the response body is never read.
void CloseSession(Poco::Net::HTTPClientSession& session) {
    try {
        // reset drops the connection without reading the body, so even a GET of a whole file costs
        // only its head.
        session.reset();
    } catch (const Poco::Exception&) {
        // An I/O error while closing changes nothing.
    }
}

// The first capture group of pattern in text, if it matches.
bool Capture(const Poco::RegularExpression& pattern, const std::string& text, std::string& group) {
    std::vector<std::string> groups;
    // split counts the whole match too, so fewer than 2 means the group captured nothing.
    if (pattern.split(text, groups) < 2) {
        return false;
    }
    group = groups[1];
    return true;
}

}  // namespace

CHttpServerFile::CHttpServerFile(const std::string& url, const RequestHeaders& headers,
                                 Poco::SharedPtr<CConfig> config)
    : CServerFile(url, headers, std::move(config)), builder_(config_), givenFor_(url) {
    // Cookie headers given with the task seed the jar. They are tied to the given URL's origin
    // unless locations are trusted, in which case the origin is empty.
    const std::string origin = config_->GetLocationTrusted() ? std::string() : OriginOf(givenFor_);
    for (const auto& header : headers_) {
        if (Poco::icompare(header.first, "Cookie") == 0) {
            cookies_.AddClientCookies(header.second, origin);
        }
    }
}

int32_t CHttpServerFile::Open() {
    redirectCount_ = 0;
    errorMessage_.clear();
    try {
        const int32_t result = Probe(url_, true, true);
        if (result == common::kSuccess || result == common::kSizeUnknown) {
            KeepHeadersFor(url_);
            // Example: the first GET with a Range failed and its retry without one succeeded; the
            // earlier account must not remain.
            errorMessage_.clear();  // an earlier request of this probe may have failed
        }
        return result;
    } catch (const Poco::Exception& e) {
        return Fail(common::kHttpError,
                    "request to " + PrintableUrl(url_) + " failed: " + ReasonOf(e));
    }
}

int32_t CHttpServerFile::Probe(const std::string& url, bool useGet, bool askRange) {
    // repeatCount_ counts back-to-back requests for one URL. The second call sets it to 1, and
    // when the eighth call for the same URL arrives it is 6, so kRedirectLoop is returned without
    // a request.
    if (url == lastUrl_) {
        if (repeatCount_ > 5) {
            return common::kRedirectLoop;
        }
        ++repeatCount_;
    } else {
        repeatCount_ = 0;
        lastUrl_ = url;
    }
    if (ContainsControlCharacter(url)) {
        return Fail(common::kUnsafeUrl,
                    "URL with control characters refused: " + PrintableUrl(url));
    }
    const Poco::URI uri(url);
    const std::string method = CHttpRequestBuilder::MethodOf(
        config_->GetServerFileConfig()->GetMethod(),
        useGet ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_HEAD);
    Poco::Net::HTTPRequest request;
    CreateRequest(request, url, method, askRange);
    Poco::Net::HTTPResponse response;
    if (!Exchange(uri, request, response)) {
        return exchangeFailure_;
    }
    // Cookies from every answer, redirects included, go into the jar, so later requests carry
    // them.
    cookies_.Receive(response, uri);
    status_ = response.getStatus();
    // Read from every answer, so the caller's retry wait can follow the last one.
    retryAfterMs_ =
        CRetryPolicy::ParseRetryAfter(response.get("Retry-After", ""), Poco::Timestamp());
    int64_t announced = 0;
    // Judges only 200 and 206; for those, announced is the Content-Length read there.
    const int32_t framed = CheckFraming(response, url, announced);
    if (framed < 0) {
        return framed;
    }
    switch (status_) {
        case Poco::Net::HTTPResponse::HTTP_OK:
            // A 200 to a Range request means the range was ignored, so the file is not split.
            rangeSupported_ = false;
            fileName_ = ResolveFileName(response, url);
            url_ = url;
            validator_ = ValidatorOf(response);
            // Without Content-Length the size is -1 and kSizeUnknown is returned; no mirror can
            // share such a file.
            if (!response.has("Content-Length")) {
                fileSize_ = -1;
                return common::kSizeUnknown;
            }
            fileSize_ = announced;
            return common::kSuccess;
        case Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT:
            return TakePartial(response, url, method);
        case Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY:
        case Poco::Net::HTTPResponse::HTTP_FOUND:
        case Poco::Net::HTTPResponse::HTTP_SEE_OTHER:
        case Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT:
        case Poco::Net::HTTPResponse::HTTP_PERMANENT_REDIRECT:
            return FollowRedirect(url, response);
        case Poco::Net::HTTPResponse::HTTP_NOT_FOUND:
            // 404 with a Range: a GET is asked again as HEAD, and a HEAD as GET without a Range.
            // Only a 404 to that last form fails.
            if (askRange) {
                return useGet ? Probe(url, false, true) : Probe(url, true, false);
            }
            return Fail(common::kHttpError - status_,
                        HttpStatusFailure(status_, response.getReason(), url));
        default:
            // A server that refuses the Range is asked without one. A passing
            // fault (5xx, 408, 429) is no refusal: the caller asks again
            // with the Range, so that range support and size are learnt.
            if (askRange && !CRetryPolicy::IsRetried(common::kHttpError - status_)) {
                return Probe(url, useGet, false);
            }
            return Fail(common::kHttpError - status_,
                        HttpStatusFailure(status_, response.getReason(), url));
    }
}

int32_t CHttpServerFile::CheckFraming(const Poco::Net::HTTPResponse& response,
                                      const std::string& url, int64_t& announced) {
    if (status_ != Poco::Net::HTTPResponse::HTTP_OK &&
        status_ != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
        return common::kSuccess;
    }
    // Also on a 206. An unreadable length fails the probe instead of guessing the size.
    if (ReadContentLength(response, announced) == ContentLength::Invalid) {
        // A body length nobody can be sure of: neither the size nor the end
        // of the transfer could be trusted.
        fileSize_ = -1;
        return Fail(common::kBadContentLength, "unreadable Content-Length \"" +
                                                   ServerWords(response.get("Content-Length")) +
                                                   "\" from " + PrintableUrl(url));
    }
    const std::string framing = FramingProblem(response);
    if (!framing.empty()) {
        fileSize_ = -1;
        return Fail(common::kBadContentLength, framing + " from " + PrintableUrl(url));
    }
    return common::kSuccess;
}

int32_t CHttpServerFile::TakePartial(const Poco::Net::HTTPResponse& response,
                                     const std::string& url, const std::string& method) {
    // A 206 proves ranges. The name, URL and validator are set as for a 200.
    rangeSupported_ = true;
    fileName_ = ResolveFileName(response, url);
    url_ = url;
    validator_ = ValidatorOf(response);
    if (response.has("Content-Range")) {
        return SetSizeFromContentRange(response.get("Content-Range"));
    }
    // Without Content-Range the size is asked in a second request without a Range: a POST repeats
    // the configured body, anything else is sent as HEAD. A missing or non-numeric Content-Length
    // there makes Poco throw, which Open turns into kHttpError.
    fileSize_ = method == "POST"
                    ? QueryContentLength(url, method, config_->GetServerFileConfig()->GetBody())
                    : QueryContentLength(url, Poco::Net::HTTPRequest::HTTP_HEAD, std::string());
    if (fileSize_ == -1) {
        // An unknown size takes back the range support found above, so the file is fetched whole.
        rangeSupported_ = false;
        return common::kSizeUnknown;
    }
    return common::kSuccess;
}

int32_t CHttpServerFile::FollowRedirect(const std::string& url,
                                        const Poco::Net::HTTPResponse& response) {
    const Poco::URI uri(url);
    const std::string location = response.get("Location");
    const Poco::URI target(location);
    // A Location of a non-http scheme is handed over: kSchemeNotFound makes
    // CSourceProber::ProbeOnce build that scheme's probe for url_. A relative Location has no
    // scheme and skips both checks.
    if (!target.getScheme().empty() && ProtocolOfScheme(target.getScheme()) != Protocol::Http) {
        url_ = location;
        // The probe of that scheme gets only what may go there.
        headers_ = HeadersFor(headers_, givenFor_, target, config_->GetLocationTrusted());
        Log().error("Scheme not found");
        return common::kSchemeNotFound;
    }
    // Leaving https for http is refused unless allowed, and no request is sent to the new place.
    if (!target.getScheme().empty() && IsSecureScheme(uri.getScheme()) &&
        !IsSecureScheme(target.getScheme()) && !config_->GetAllowHttpsDowngrade()) {
        Log().error("Redirect from https to http refused: " + MaskUrl(uri.toString()) + " -> " +
                    MaskUrl(location));
        return common::kHttpsDowngradeRefused;
    }
    // redirectCount_ is reset by each Open, so the limit holds per probe.
    if (redirectCount_ >= kMaxRedirects) {
        return Fail(common::kRedirectLoop, "more than " + std::to_string(kMaxRedirects) +
                                               " redirects, the last to " +
                                               PrintableUrl(ServerWords(location)));
    }
    ++redirectCount_;
    // Each redirect starts again with a GET and a Range.
    return Probe(ResolveLocation(url, location), true, true);
}

int32_t CHttpServerFile::SetSizeFromContentRange(const std::string& text) {
    // "0-0/1": a file of one byte has no second byte to send.
    ContentRange range;
    // The range must start at 0 and end at 0 or 1: "0-1/500" gives 500 and "0-0/1" gives 1.
    // "5-9/500" is refused and the size becomes 0.
    if (!ParseContentRange(text, range) || range.first != 0 || range.last > 1) {
        fileSize_ = 0;
        return Fail(
            common::kContentRangeUnreadable,
            "unreadable Content-Range \"" + ServerWords(text) + "\" from " + PrintableUrl(url_));
    }
    if (range.total < 0) {
        // "bytes 0-1/*": the size is not told, so the file cannot be split;
        // it is fetched whole, as when no answer names a size.
        fileSize_ = -1;
        rangeSupported_ = false;
        return common::kSizeUnknown;
    }
    // The total of "0-1/500" is 500 bytes, the whole file.
    fileSize_ = range.total;
    return common::kSuccess;
}

void CHttpServerFile::KeepHeadersFor(const std::string& url) {
    headers_ = HeadersFor(headers_, givenFor_, Poco::URI(url), config_->GetLocationTrusted());
    // Every Cookie header is removed, then one is rebuilt from the jar for the final URL. Given
    // and received cookies thus both come through cookies_.
    for (auto it = headers_.begin(); it != headers_.end();) {
        it = Poco::icompare(it->first, "Cookie") == 0 ? headers_.erase(it) : std::next(it);
    }
    const std::string cookies = cookies_.HeaderFor(Poco::URI(url));
    if (!cookies.empty()) {
        headers_["Cookie"] = cookies;
    }
}

bool CHttpServerFile::Exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request,
                               Poco::Net::HTTPResponse& response) {
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session;
    // Counted anew for each exchange by ReadFinalHead. Past kMaxInterimAnswers the failure is
    // reported as too many 1xx answers rather than as a network fault.
    interimAnswers_ = 0;
    try {
        session = CreateSession(uri);
        // POST requests are never logged here.
        if (request.getMethod() != "POST" && Log().debug()) {
            Log().debug("HttpServerFile send request");
            Log().debug("Host: " + uri.getHost());
            Log().debug(request.getMethod() + " " + request.getURI());
            CHttpRequestBuilder::LogHeaders(request);
            Log().debug(std::string(42, '-'));
        }
        builder_.Send(*session, request, config_->GetServerFileConfig()->GetBody());
        ReceiveHead(*session, response);
    } catch (const Poco::Exception& e) {
        if (interimAnswers_ > kMaxInterimAnswers) {
            exchangeFailure_ = common::kTooManyInterimAnswers;
            Fail(exchangeFailure_, "more than " + std::to_string(kMaxInterimAnswers) +
                                       " interim (1xx) answers from " + uri.getHost() + ":" +
                                       std::to_string(uri.getPort()));
        } else {
            // kHostNotFound is the code used when ConnectFailureCode recognises no other cause.
            exchangeFailure_ = ConnectFailureCode(e, common::kHostNotFound);
            Fail(exchangeFailure_, NetworkFailure(uri.getHost(), uri.getPort(), e));
        }
        // session is still null when CreateSession itself threw.
        if (session) {
            CloseSession(*session);
        }
        return false;
    }
    CloseSession(*session);
    if (Log().debug()) {
        Log().debug("HttpServerFile receive response: " + std::to_string(response.getStatus()));
        CHttpRequestBuilder::LogHeaders(response);
        Log().debug(std::string(32, '-'));
    }
    return true;
}

void CHttpServerFile::ReceiveHead(Poco::Net::HTTPClientSession& session,
                                  Poco::Net::HTTPResponse& response) {
    // Only the head: the body is never read, so a Content-Length that is
    // not a number is judged by the caller, not refused here.
    ReadFinalHead(session, response, interimAnswers_);
}

int64_t CHttpServerFile::QueryContentLength(const std::string& url, const std::string& method,
                                            const std::string& body) {
    const Poco::URI uri(url);
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = CreateSession(uri);
    Poco::Net::HTTPRequest request;
    CreateRequest(request, url, method, false);
    builder_.Send(*session, request, body);
    Poco::Net::HTTPResponse response;
    ReceiveHead(*session, response);
    CloseSession(*session);
    cookies_.Receive(response, uri);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        Log().error("Unable to get content length. Server response " +
                    std::to_string(response.getStatus()));
        return -1;
    }
    const std::string text = response.get("Content-Length");
    const Poco::Int64 length = Poco::NumberParser::parse64(text);
    if (length < 0) {
        Log().error("Invalid file size from server: \"" + text + "\"");
        return -1;
    }
    return length;
}

void CHttpServerFile::CreateRequest(Poco::Net::HTTPRequest& request, const std::string& url,
                                    const std::string& method, bool askRange) const {
    const Poco::URI uri(url);
    CHttpRequestBuilder::Ask ask;
    ask.method = method;
    ask.cookies = cookies_.HeaderFor(uri);
    // A POST never carries a Range, so its answer can only be a 200 or a refusal.
    if (askRange && method != Poco::Net::HTTPRequest::HTTP_POST) {
        ask.range = CHttpRequestBuilder::RangeOf(0, 1);
    }
    // The headers are filtered for this request's URL, so a redirect to another host gets only
    // what may go there.
    builder_.Build(request, url,
                   HeadersFor(headers_, givenFor_, uri, config_->GetLocationTrusted()), ask);
}

Poco::SharedPtr<Poco::Net::HTTPClientSession> CHttpServerFile::CreateSession(const Poco::URI& uri) {
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session(
        new CHttpCustomClientSession(builder_.NewSocket(waker_, uri, true)));
    builder_.Configure(*session, uri);
    return session;
}

std::string CHttpServerFile::ResolveFileName(const Poco::Net::HTTPResponse& response,
                                             const std::string& url) {
    std::string name;
    // The configured name wins over Content-Disposition, and that one over the URL.
    if (config_->GetUseFileName()) {
        name = config_->GetFileName();
    }
    if (name.empty() && !NameFromContentDisposition(name, response)) {
        NameFromUrl(name, url);
    }
    return name;
}

bool CHttpServerFile::NameFromContentDisposition(std::string& name,
                                                 const Poco::Net::HTTPResponse& response) {
    // The quoted form is tried first: filename="a b.zip" gives "a b.zip". The bare form takes the
    // rest of the header, so "attachment; filename=a.zip" gives "a.zip".
    static const Poco::RegularExpression kQuoted("filename=\"(.*?)\"");
    static const Poco::RegularExpression kBare("filename=(.*?)$");
    try {
        if (!response.has("Content-Disposition")) {
            return false;
        }
        const std::string text = response.get("Content-Disposition");
        // An empty name names nothing: the URL's name is used instead.
        if ((Capture(kQuoted, text, name) || Capture(kBare, text, name)) && !name.empty()) {
            return true;
        }
        // Example: filename="" captures an empty name, so the bare pattern is not tried and the
        // URL's name is used.
        name.clear();
        return false;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void CHttpServerFile::NameFromUrl(std::string& name, const std::string& url) {
    // Decoded later, with the rules of a safe local name (MakeSafeFileName).
    name = LastPathSegmentOf(url);
    if (name.empty()) {
        name = "index.html";
    }
}

}  // namespace downloader
