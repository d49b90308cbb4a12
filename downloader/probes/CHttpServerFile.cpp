#include "downloader/probes/CHttpServerFile.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/probes/ContentLength.h"
#include "downloader/probes/UrlSafety.h"
#include "downloader/task/CRetryPolicy.h"

namespace downloader {
namespace {

// ETag, else Last-Modified; only printable ASCII is kept (it is stored in the
// segment header and sent back in If-Range).
std::string ValidatorOf(const Poco::Net::HTTPResponse& response) {
    std::string value = response.get("ETag", response.get("Last-Modified", ""));
    for (char c : value) {
        if (c < 0x20 || c > 0x7e) {
            return std::string();
        }
    }
    return value;
}

// The value the form's content type starts from; Poco's form parser trims
// the line end.
const char kFormContentType[] = "application/x-www-form-urlencoded\r\n";

Poco::Logger& Log() {
    return Poco::Logger::root();
}

// Closes the connection; the response body is never read.
void CloseSession(Poco::Net::HTTPClientSession& session) {
    try {
        session.reset();
    } catch (const Poco::Exception&) {
        // An I/O error while closing changes nothing.
    }
}

void LogHeaders(const Poco::Net::NameValueCollection& headers) {
    for (const auto& header : headers) {
        Log().debug(header.first + ": " + header.second);
    }
}

// The first capture group of pattern in text, if it matches.
bool Capture(const Poco::RegularExpression& pattern, const std::string& text, std::string& group) {
    std::vector<std::string> groups;
    if (pattern.split(text, groups) < 2) {
        return false;
    }
    group = groups[1];
    return true;
}

}  // namespace

CHttpServerFile::CHttpServerFile(const std::string& url, const RequestHeaders& headers,
                                 Poco::SharedPtr<CConfig> config)
    : CServerFile(url, headers, std::move(config)) {
    cookieDomain_ = CHttpServerFile::CookieDomain(Poco::URI(url).getHost());
}

int32_t CHttpServerFile::Open() {
    redirectCount_ = 0;
    try {
        const int32_t result = Probe(url_, true, true);
        if (result == common::kSuccess && !IsCookieHost(url_, cookieDomain_)) {
            headers_.erase("Cookie");
        }
        return result;
    } catch (const Poco::Exception& e) {
        errorMessage_ = e.displayText();
        Log().error("Response Error. " + errorMessage_);
        return common::kHttpError;
    }
}

int32_t CHttpServerFile::Probe(const std::string& url, bool useGet, bool askRange) {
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
        Log().error("Unsafe URL refused: control characters. URL: " + PrintableUrl(url));
        return common::kUnsafeUrl;
    }
    const Poco::URI uri(url);
    std::string method =
        useGet ? Poco::Net::HTTPRequest::HTTP_GET : Poco::Net::HTTPRequest::HTTP_HEAD;
    const std::string configured = config_->GetServerFileConfig()->GetMethod();
    if (configured == "HEAD" || configured == "GET" || configured == "POST") {
        method = configured;
    }
    Poco::SharedPtr<Poco::Net::HTTPRequest> request = CreateRequest(uri, method, askRange);
    Poco::Net::HTTPResponse response;
    if (!Exchange(uri, *request, response)) {
        return common::kHostNotFound;
    }
    status_ = response.getStatus();
    retryAfterMs_ =
        CRetryPolicy::ParseRetryAfter(response.get("Retry-After", ""), Poco::Timestamp());
    int64_t announced = 0;
    if ((status_ == Poco::Net::HTTPResponse::HTTP_OK ||
         status_ == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) &&
        ReadContentLength(response, announced) == ContentLength::Invalid) {
        // A body length nobody can be sure of: neither the size nor the end
        // of the transfer could be trusted.
        Log().error("Invalid Content-Length from server: \"" + response.get("Content-Length") +
                    "\". URL: " + MaskUrl(uri.toString()));
        fileSize_ = -1;
        return common::kBadContentLength;
    }
    switch (status_) {
        case Poco::Net::HTTPResponse::HTTP_OK:
            rangeSupported_ = false;
            fileName_ = ResolveFileName(response, url);
            url_ = url;
            validator_ = ValidatorOf(response);
            if (!response.has("Content-Length")) {
                fileSize_ = -1;
                return common::kSizeUnknown;
            }
            fileSize_ = announced;
            return common::kSuccess;
        case Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT: {
            rangeSupported_ = true;
            fileName_ = ResolveFileName(response, url);
            url_ = url;
            validator_ = ValidatorOf(response);
            if (response.has("Content-Range")) {
                // "0-0/1": a file of one byte has no second byte to send.
                static const Poco::RegularExpression kFirstTwoBytes("^bytes.*?0-[01]/([0-9]*)$");
                std::string size;
                if (!Capture(kFirstTwoBytes, response.get("Content-Range"), size)) {
                    Log().error("Unknown Error getting content-range");
                    fileSize_ = 0;
                    return common::kContentRangeUnreadable;
                }
                return SetSizeFromText(size);
            }
            fileSize_ =
                method == "POST"
                    ? QueryContentLength(uri, method, config_->GetServerFileConfig()->GetBody())
                    : QueryContentLength(uri, Poco::Net::HTTPRequest::HTTP_HEAD, std::string());
            if (fileSize_ == -1) {
                rangeSupported_ = false;
                return common::kSizeUnknown;
            }
            return common::kSuccess;
        }
        case Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY:
        case Poco::Net::HTTPResponse::HTTP_FOUND:
        case Poco::Net::HTTPResponse::HTTP_SEE_OTHER:
        case Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT:
            return FollowRedirect(uri, response);
        case Poco::Net::HTTPResponse::HTTP_NOT_FOUND:
            if (askRange) {
                return useGet ? Probe(url, false, true) : Probe(url, true, false);
            }
            Log().error("Error response: HTTP response 404. URL: " + MaskUrl(uri.toString()));
            return common::kHttpError - status_;
        default:
            // A server that refuses the Range is asked without one. A passing
            // fault (5xx, 408, 429) is no refusal: the caller asks again
            // with the Range, so that range support and size are learnt.
            if (askRange && !CRetryPolicy::IsRetried(common::kHttpError - status_)) {
                return Probe(url, useGet, false);
            }
            Log().error("Error response: HTTP response " + std::to_string(status_) +
                        ". URL: " + MaskUrl(uri.toString()));
            return common::kHttpError - status_;
    }
}

int32_t CHttpServerFile::FollowRedirect(const Poco::URI& uri,
                                        const Poco::Net::HTTPResponse& response) {
    const std::string location = response.get("Location");
    const Poco::URI target(location);
    if (!target.getScheme().empty() && target.getScheme() != "http") {
        url_ = location;
        Log().error("Scheme not found");
        return common::kSchemeNotFound;
    }
    if (redirectCount_ >= kMaxRedirects) {
        Log().error("Too many redirects (" + std::to_string(kMaxRedirects) +
                    "). URL: " + MaskUrl(location));
        return common::kRedirectLoop;
    }
    ++redirectCount_;
    if (!target.getHost().empty()) {
        return Probe(location, true, true);
    }
    Poco::URI resolved(uri);
    resolved.resolve(location);
    return Probe(resolved.toString(), true, true);
}

int32_t CHttpServerFile::SetSizeFromText(const std::string& text) {
    Poco::Int64 size = -1;
    if (!Poco::NumberParser::tryParse64(text, size) || size < 0) {
        Log().error("Invalid file size from server: \"" + text + "\"");
        fileSize_ = -1;
        return common::kSizeUnknown;
    }
    fileSize_ = size;
    return common::kSuccess;
}

bool CHttpServerFile::Exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request,
                               Poco::Net::HTTPResponse& response) {
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = CreateSession(uri);
    try {
        if (request.getMethod() != "POST" && Log().debug()) {
            Log().debug("HttpServerFile send request");
            Log().debug("Host: " + uri.getHost());
            Log().debug(request.getMethod() + " " + request.getURI());
            LogHeaders(request);
            Log().debug(std::string(42, '-'));
        }
        Send(*session, request, config_->GetServerFileConfig()->GetBody());
        ReceiveHead(*session, response);
    } catch (const Poco::Exception& e) {
        errorMessage_ = e.displayText();
        Log().error("Host not found. " + errorMessage_);
        CloseSession(*session);
        return false;
    }
    CloseSession(*session);
    if (Log().debug()) {
        Log().debug("HttpServerFile receive response: " + std::to_string(response.getStatus()));
        LogHeaders(response);
        Log().debug(std::string(32, '-'));
    }
    return true;
}

void CHttpServerFile::Send(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
                           const std::string& body) {
    if (request.getMethod() != "POST") {
        session.sendRequest(request);
        return;
    }
    Poco::SharedPtr<Poco::Net::HTMLForm> form = CreateForm(request, body);
    form->write(session.sendRequest(request));
}

void CHttpServerFile::ReceiveHead(Poco::Net::HTTPClientSession& session,
                                  Poco::Net::HTTPResponse& response) {
    try {
        session.receiveResponse(response);
    } catch (const Poco::SyntaxException&) {
        // Poco reads the whole head, then refuses to set up the body stream
        // when the Content-Length is not a number. The body is never read,
        // so the head is used as it is; any other syntax error stands.
        Poco::Int64 length = 0;
        if (!response.has("Content-Length") ||
            Poco::NumberParser::tryParse64(response.get("Content-Length"), length)) {
            throw;
        }
    }
}

int64_t CHttpServerFile::QueryContentLength(const Poco::URI& uri, const std::string& method,
                                            const std::string& body) {
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = CreateSession(uri);
    Poco::SharedPtr<Poco::Net::HTTPRequest> request = CreateRequest(uri, method, false);
    Send(*session, *request, body);
    Poco::Net::HTTPResponse response;
    session->receiveResponse(response);
    CloseSession(*session);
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

Poco::SharedPtr<Poco::Net::HTTPRequest> CHttpServerFile::CreateRequest(const Poco::URI& uri,
                                                                       const std::string& method,
                                                                       bool askRange) {
    std::string target;
    Poco::URI::encode(uri.getPath(), "?#", target);
    if (!uri.getRawQuery().empty()) {
        target += "?" + uri.getRawQuery();
    }
    Poco::SharedPtr<Poco::Net::HTTPRequest> request(
        new Poco::Net::HTTPRequest(method, target, Poco::Net::HTTPMessage::HTTP_1_1));
    if (!config_->GetReferrer().empty()) {
        request->set("Referrer", config_->GetReferrer());
    }
    if (!config_->GetUserAgent().empty()) {
        request->set("User-Agent", config_->GetUserAgent());
    }
    if (askRange && method != "POST") {
        request->set("Range", "bytes=0-1");
    }
    for (const auto& header : headers_) {
        if (header.first == "Cookie" && !IsCookieHost(uri.toString(), cookieDomain_)) {
            continue;
        }
        request->set(header.first, header.second);
    }
    return request;
}

Poco::SharedPtr<Poco::Net::HTMLForm> CHttpServerFile::CreateForm(Poco::Net::HTTPRequest& request,
                                                                 const std::string& body) {
    request.setContentType(kFormContentType);
    request.setKeepAlive(true);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::istringstream in(body);
    Poco::SharedPtr<Poco::Net::HTMLForm> form(new Poco::Net::HTMLForm(request, in));
    form->prepareSubmit(request);
    return form;
}

Poco::SharedPtr<Poco::Net::HTTPClientSession> CHttpServerFile::CreateSession(const Poco::URI& uri) {
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session(
        new Poco::Net::HTTPClientSession(waker_.NewSocket()));
    session->setHost(uri.getHost());
    session->setPort(uri.getPort());
    session->setTimeout(
        Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(config_->GetTimeout()) * 1000));
    if (!config_->GetProxyHost().empty() && config_->GetProxyPort() != 0) {
        session->setProxy(config_->GetProxyHost(),
                          static_cast<Poco::UInt16>(config_->GetProxyPort()));
    }
    return session;
}

std::string CHttpServerFile::ResolveFileName(const Poco::Net::HTTPResponse& response,
                                             const std::string& url) {
    std::string name;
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
        name.clear();
        return false;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void CHttpServerFile::NameFromUrl(std::string& name, const std::string& url) {
    name = Poco::Path(url, Poco::Path::PATH_WINDOWS).getFileName();
    name = name.substr(0, name.find('?'));
    if (name.empty()) {
        name = "index.html";
    }
}

std::string CHttpServerFile::CookieDomain(const std::string& host) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type dot = host.find('.', start);
        parts.push_back(host.substr(start, dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    const std::size_t n = parts.size();
    int number = 0;
    char next = 0;
    if (n < 3 || std::sscanf(parts[0].c_str(), "%d%c", &number, &next) == 1) {
        return host;
    }
    std::string domain;
    for (std::size_t i = std::max<std::size_t>(1, n - 3); i < n; ++i) {
        domain += "." + parts[i];
    }
    return domain;
}

bool CHttpServerFile::IsCookieHost(const std::string& url, const std::string& domain) {
    if (domain.empty()) {
        return true;
    }
    const std::string host = Poco::toLower(Poco::URI(url).getHost());
    const std::string wanted = Poco::toLower(domain);
    if (wanted[0] != '.') {
        return host == wanted;
    }
    return host.size() > wanted.size() &&
           host.compare(host.size() - wanted.size(), wanted.size(), wanted) == 0;
}

}  // namespace downloader
