#pragma once

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

#include "downloader/probes/CServerFile.h"

namespace downloader {

// Used by one thread at a time (the planning thread); takes no lock.
//
// The probe of "http" URLs. Open asks for the first two bytes: a 206 proves
// range support and carries the size in Content-Range, a 200 gives the size
// in Content-Length. Redirects are followed, 404 and other refusals are
// retried with simpler requests, and the task's cookie goes out only to hosts
// in its domain. Every attempt uses its own connection; no body is read.
class CHttpServerFile : public CServerFile {
  public:
    // Redirects one Open follows at most; the next one gives -10612.
    static constexpr int32_t kMaxRedirects = 20;

    CHttpServerFile(const std::string& url, const RequestHeaders& headers,
                    Poco::SharedPtr<CConfig> config);

    int32_t Open() override;

    // "." + the host without its first label and at most its last three
    // labels (f.q.r gives .q.r); a host of fewer than three labels, or whose
    // first label is a number, is its own domain.
    virtual std::string CookieDomain(const std::string& host);
    // Whether the URL's host domain-matches the cookie domain: for ".q.r" a
    // host that ends with ".q.r", otherwise the host itself.
    virtual bool IsCookieHost(const std::string& url, const std::string& domain);
    // The URL's last path component up to "?"; "index.html" when empty.
    virtual void NameFromUrl(std::string& name, const std::string& url);

  protected:
    // One attempt; redirects and retries call it again.
    virtual int32_t Probe(const std::string& url, bool useGet, bool askRange);
    virtual std::string ResolveFileName(const Poco::Net::HTTPResponse& response,
                                        const std::string& url);
    virtual bool NameFromContentDisposition(std::string& name,
                                            const Poco::Net::HTTPResponse& response);
    virtual Poco::SharedPtr<Poco::Net::HTTPRequest> CreateRequest(const Poco::URI& uri,
                                                                  const std::string& method,
                                                                  bool askRange);
    virtual Poco::SharedPtr<Poco::Net::HTMLForm> CreateForm(Poco::Net::HTTPRequest& request,
                                                            const std::string& body);
    virtual Poco::SharedPtr<Poco::Net::HTTPClientSession> CreateSession(const Poco::URI& uri);
    // The Content-Length of a 200 to an unranged request; -1 for any other
    // status or a negative length.
    virtual int64_t QueryContentLength(const Poco::URI& uri, const std::string& method,
                                       const std::string& body);

  private:
    // Sends the request (and the form of a POST) and receives the response
    // head; the session is closed before returning. False when sending or
    // receiving failed (logged, message stored).
    bool Exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request,
                  Poco::Net::HTTPResponse& response);
    // Sends the head, and the form of a POST.
    void Send(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& request,
              const std::string& body);
    void ReceiveHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response);
    int32_t FollowRedirect(const Poco::URI& uri, const Poco::Net::HTTPResponse& response);
    // Size from a Content-Range or Content-Length text: 0, or 10603 with
    // size -1 when it is not a non-negative number.
    int32_t SetSizeFromText(const std::string& text);

    int32_t repeatCount_ = 0;
    std::string lastUrl_;
    std::string cookieDomain_;
    int32_t redirectCount_ = 0;
};

}  // namespace downloader
