#pragma once

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <memory>
#include <string>

#include "downloader/net/CConnectionWaker.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

// Used by one thread at a time (a probe's or a worker's); takes no lock.
//
// Every HTTP request of the engine, the probe's and the workers', is made
// here from the task's configuration, so both say the same to a server:
// the request line (method, path and query as the URL writes them), User-Agent and Referer from the
// configuration, the task's extra headers (which may replace those two), the
// cookies for this host and path, then Range and If-Range, which belong to
// the engine and are never taken from the task's map. Host is the URL's
// (a task's map may replace it), also when the session talks to a proxy;
// Connection is left to the session. Values with control characters are
// not sent.
//
// The connection is made here too: NewSocket and Configure together point a
// session at the server, through a proxy when the configuration names one
// for the URL (http: the proxy gets the absolute URL and the proxy's
// credentials; https: a CONNECT tunnel with TLS inside, verified against the
// server's name).
class CHttpRequestBuilder {
  public:
    // What a request asks for beyond the configuration; empty texts send
    // no header.
    struct Ask {
        std::string method;
        std::string cookies;  // the Cookie header value
        std::string range;    // the Range header value
        std::string ifRange;  // the If-Range header value
    };

    explicit CHttpRequestBuilder(Poco::SharedPtr<CConfig> config);

    // `fallback` unless `configured` is exactly "HEAD", "GET" or "POST".
    static std::string MethodOf(const std::string& configured, const std::string& fallback);
    // "bytes=first-last", open-ended ("bytes=first-") when last < first.
    static std::string RangeOf(int64_t first, int64_t last);
    // Whether a validator may guard a range (If-Range): a strong one only.
    static bool IsStrongValidator(const std::string& validator);
    // The URL's port, else its scheme's.
    static Poco::UInt16 PortOf(const Poco::URI& uri);

    // Fills request (HTTP/1.1) for url, whose path and query go as the URL
    // writes them (RequestTargetOf); `headers` is the task's map, its
    // "Cookie" entry left out (ask.cookies says what goes). A login in url
    // ("http://user:password@host/...", each part percent-decoded) goes as Basic
    // Authorization to that URL only; the task's map may replace it.
    void Build(Poco::Net::HTTPRequest& request, const std::string& url,
               const RequestHeaders& headers, const Ask& ask) const;
    // The unconnected socket of a session to uri, which waker ends: a plain
    // one for http, a TLS one for https. Throws ProxySettingException and
    // Poco::Net::SSLContextException for settings that cannot be used.
    Poco::Net::StreamSocket NewSocket(CConnectionWaker& waker, const Poco::URI& uri,
                                      bool watched) const;
    // Points an unconnected session (with a socket from NewSocket) at uri's
    // host and port (the scheme's port when it names none) or at its proxy,
    // with the time-out of the configuration. Throws ProxySettingException.
    void Configure(Poco::Net::HTTPClientSession& session, const Poco::URI& uri) const;
    // Sends the request; for "POST" with the body as a URL-encoded form
    // (application/x-www-form-urlencoded, keep-alive). Throws what sending throws.
    void Send(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
              const std::string& body) const;

    // Writes one debug line per header ("Name: value"); credentials are
    // not written.
    static void LogHeaders(const Poco::Net::MessageHeader& headers);

  private:
    // Sets name unless value is empty or holds a control character.
    static void SetHeader(Poco::Net::HTTPRequest& request, const std::string& name,
                          const std::string& value);

    Poco::SharedPtr<CConfig> config_;
};

}  // namespace downloader
