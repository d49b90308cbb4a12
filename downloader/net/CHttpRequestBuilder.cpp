#include "downloader/net/CHttpRequestBuilder.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include <sstream>

#include "downloader/net/CTlsSocketImpl.h"
#include "downloader/net/ProxyRules.h"
#include "downloader/net/RawUrl.h"
#include "downloader/net/Schemes.h"
#include "downloader/net/UrlSafety.h"

namespace downloader {
namespace {

using Poco::Net::HTTPRequest;

// The value the form's content type starts from; Poco's form parser trims
// the line end.
const char kFormContentType[] = "application/x-www-form-urlencoded\r\n";

// Headers the engine sets for itself: a task's map never replaces them.
bool IsEngineHeader(const std::string& name) {
    return Poco::icompare(name, "Cookie") == 0 || Poco::icompare(name, "Range") == 0 ||
           Poco::icompare(name, "If-Range") == 0;
}

}  // namespace

CHttpRequestBuilder::CHttpRequestBuilder(Poco::SharedPtr<CConfig> config)
    : config_(std::move(config)) {}

std::string CHttpRequestBuilder::MethodOf(const std::string& configured,
                                          const std::string& fallback) {
    if (configured == HTTPRequest::HTTP_HEAD || configured == HTTPRequest::HTTP_GET ||
        configured == HTTPRequest::HTTP_POST) {
        return configured;
    }
    return fallback;
}

std::string CHttpRequestBuilder::RangeOf(int64_t first, int64_t last) {
    std::string range = "bytes=" + std::to_string(first) + "-";
    if (last >= first) {
        range += std::to_string(last);
    }
    return range;
}

bool CHttpRequestBuilder::IsStrongValidator(const std::string& validator) {
    return !validator.empty() && validator.rfind("W/", 0) != 0;
}

void CHttpRequestBuilder::SetHeader(HTTPRequest& request, const std::string& name,
                                    const std::string& value) {
    if (value.empty()) {
        return;
    }
    if (ContainsControlCharacter(name) || ContainsControlCharacter(value)) {
        Poco::Logger::root().error("Request header " + name +
                                   " not sent: it holds control characters");
        return;
    }
    request.set(name, value);
}

void CHttpRequestBuilder::Build(HTTPRequest& request, const std::string& url,
                                const RequestHeaders& headers, const Ask& ask) const {
    const Poco::URI uri(url);
    request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    request.setMethod(ask.method);
    request.setURI(RequestTargetOf(url));
    request.setHost(uri.getHost(), PortOf(uri));
    SetHeader(request, "User-Agent", config_->GetUserAgent());
    SetHeader(request, "Referer", config_->GetReferrer());
    // Poco's URI keeps the user info as written, percent-encoded.
    if (!uri.getUserInfo().empty()) {
        std::string user;
        std::string password;
        SplitUserInfo(uri.getUserInfo(), user, password);
        Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
    }
    for (const auto& header : headers) {
        if (!IsEngineHeader(header.first)) {
            SetHeader(request, header.first, header.second);
        }
    }
    SetHeader(request, "Cookie", ask.cookies);
    SetHeader(request, "Range", ask.range);
    SetHeader(request, "If-Range", ask.ifRange);
}

Poco::Net::StreamSocket CHttpRequestBuilder::NewSocket(CConnectionWaker& waker,
                                                       const Poco::URI& uri, bool watched) const {
    Poco::Net::StreamSocket plain = waker.NewSocket(watched);
    if (!IsSecureScheme(uri.getScheme())) {
        return plain;
    }
    const ProxyChoice proxy = ProxyFor(*config_, uri);
    CTlsSocketImpl::Peer peer;
    peer.host = uri.getHost();
    peer.port = PortOf(uri);
    peer.verify = !config_->GetTlsInsecure();
    peer.tunnel = proxy.use;
    peer.proxyAuthorization = proxy.Authorization();
    Poco::AutoPtr<CWakeableSocketImpl> impl(static_cast<CWakeableSocketImpl*>(plain.impl()), true);
    return Poco::Net::StreamSocket(new CTlsSocketImpl(
        impl, CTlsSocketImpl::ClientContext(config_->GetCaFile(), peer.verify), peer));
}

void CHttpRequestBuilder::Configure(Poco::Net::HTTPClientSession& session,
                                    const Poco::URI& uri) const {
    const ProxyChoice proxy = ProxyFor(*config_, uri);
    if (proxy.use && IsSecureScheme(uri.getScheme())) {
        // The socket asks the proxy for the tunnel; the session only sees
        // where to connect.
        session.setHost(proxy.host);
        session.setPort(proxy.port);
    } else {
        session.setHost(uri.getHost());
        session.setPort(PortOf(uri));
        if (proxy.use) {
            session.setProxy(proxy.host, proxy.port);
            session.setProxyCredentials(proxy.user, proxy.password);
        }
    }
    if (proxy.use) {
        Poco::Logger::root().debug("Through the proxy " + proxy.Display());
    }
    session.setTimeout(
        Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(config_->GetTimeout()) * 1000));
}

Poco::UInt16 CHttpRequestBuilder::PortOf(const Poco::URI& uri) {
    return uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort()
                                       : DefaultPortOfScheme(uri.getScheme());
}

void CHttpRequestBuilder::Send(Poco::Net::HTTPClientSession& session, HTTPRequest& request,
                               const std::string& body) const {
    if (request.getMethod() != HTTPRequest::HTTP_POST) {
        session.sendRequest(request);
        return;
    }
    request.setContentType(kFormContentType);
    request.setKeepAlive(true);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::istringstream in(body);
    Poco::Net::HTMLForm form(request, in);
    form.prepareSubmit(request);
    form.write(session.sendRequest(request));
}

void CHttpRequestBuilder::LogHeaders(const Poco::Net::MessageHeader& headers) {
    Poco::Logger& log = Poco::Logger::root();
    for (const auto& header : headers) {
        // Credentials never reach a log.
        const bool secret = Poco::icompare(header.first, "Authorization") == 0 ||
                            Poco::icompare(header.first, "Proxy-Authorization") == 0;
        log.debug(header.first + ": " + (secret ? std::string("****") : header.second));
    }
}

}  // namespace downloader
