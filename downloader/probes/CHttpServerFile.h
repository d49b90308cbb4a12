#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

#include "downloader/net/CCookieJar.h"
#include "downloader/net/CHttpRequestBuilder.h"
#include "downloader/probes/CServerFile.h"

namespace downloader {

// Used by one thread at a time (the planning thread); takes no lock.
//
// The probe of "http" URLs. Open asks for the first two bytes: a 206 proves
// range support and carries the size in Content-Range, a 200 gives the size
// in Content-Length. Redirects are followed, 404 and other refusals are
// retried with simpler requests. The task's Authorization and Cookie headers
// go only to the origin of the URL they were given with (HostBoundHeaders.h;
// everywhere with LocationTrusted); cookies the servers set on the way go
// where their Domain and Path say. After a successful Open the header map
// holds what the workers send to the final URL: its "Cookie" entry the
// cookies for it, and the host-bound headers only when it has their origin.
// Every attempt uses its own connection; no body is read. Its connections
// live under the worker's rules: the minimum speed, the run's deadline, each
// head whole within the time-out and at most kMaxInterimAnswers interim
// answers (-10625).
class CHttpServerFile : public CServerFile {
  public:
    // Redirects one Open follows at most; the next one gives -10612.
    static constexpr int32_t kMaxRedirects = 20;

    CHttpServerFile(const std::string& url, const RequestHeaders& headers,
                    Poco::SharedPtr<CConfig> config);

    int32_t Open() override;
    void PrepareConnections(int count) override { waker_.PrepareConnections(count); }

    // The last segment of the URL's path as written (query and fragment
    // left out); "index.html" when empty.
    void NameFromUrl(std::string& name, const std::string& url);

  protected:
    // One attempt; redirects and retries call it again.
    int32_t Probe(const std::string& url, bool useGet, bool askRange);
    // A 200 or 206 must frame its body readably: 0, and the announced length
    // (when the answer names one); else the failure, recorded.
    int32_t CheckFraming(const Poco::Net::HTTPResponse& response, const std::string& url,
                         int64_t& announced);
    // A 206: ranges work; the size from Content-Range, else asked apart.
    int32_t TakePartial(const Poco::Net::HTTPResponse& response, const std::string& url,
                        const std::string& method);
    std::string ResolveFileName(const Poco::Net::HTTPResponse& response, const std::string& url);
    bool NameFromContentDisposition(std::string& name, const Poco::Net::HTTPResponse& response);
    // The request of one attempt, through the engine's request builder.
    void CreateRequest(Poco::Net::HTTPRequest& request, const std::string& url,
                       const std::string& method, bool askRange) const;
    virtual Poco::SharedPtr<Poco::Net::HTTPClientSession> CreateSession(const Poco::URI& uri);
    // The Content-Length of a 200 to an unranged request; -1 for any other
    // status or a negative length.
    int64_t QueryContentLength(const std::string& url, const std::string& method,
                               const std::string& body);

  private:
    // Sends the request (and the form of a POST) and receives the response
    // head; the session is closed before returning. False when sending or
    // receiving failed (logged, message stored).
    bool Exchange(const Poco::URI& uri, Poco::Net::HTTPRequest& request,
                  Poco::Net::HTTPResponse& response);
    void ReceiveHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response);
    int32_t FollowRedirect(const std::string& url, const Poco::Net::HTTPResponse& response);
    // Size and range support from the Content-Range of a 206 to the first
    // two bytes.
    int32_t SetSizeFromContentRange(const std::string& text);

    // Leaves in the header map what may go to url: the host-bound headers
    // only for their origin, and the cookies for url.
    void KeepHeadersFor(const std::string& url);

    CHttpRequestBuilder builder_;
    CCookieJar cookies_;
    // The URL the task's headers were given for.
    const Poco::URI givenFor_;
    int32_t repeatCount_ = 0;
    std::string lastUrl_;
    int32_t redirectCount_ = 0;
    // The code of the last failed Exchange.
    int32_t exchangeFailure_ = 0;
    // Interim answers skipped before the last head (ReadFinalHead).
    int interimAnswers_ = 0;
};

}  // namespace downloader
