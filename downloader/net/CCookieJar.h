#pragma once

#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <cstddef>
#include <string>
#include <vector>

namespace downloader {

// Used by one thread at a time (the planning thread); takes no lock.
//
// The cookies of one probe: the client's own (the task's "Cookie" header,
// sent only to the origin it was given for, see HostBoundHeaders.h) and
// those the servers set
// on the way (Set-Cookie, with their Domain and Path). What applies to the
// final URL is handed to the workers in the task's header map.
//
// A server's cookies are bounded: at most kMaxCookies are kept, none longer
// than kMaxCookieBytes, none with control characters. Expiry only matters
// for an answer that removes a cookie (Max-Age <= 0 or Expires in the past):
// a jar lives for one probe.
class CCookieJar {
  public:
    static constexpr std::size_t kMaxCookies = 50;
    static constexpr std::size_t kMaxCookieBytes = 4096;

    // The client's "name=value; name2=value2", sent on every path of the
    // origin (OriginOf) `origin` names, to every host when it is empty.
    void AddClientCookies(const std::string& header, const std::string& origin);
    // Takes the Set-Cookie fields of an answer to a request for uri.
    void Receive(const Poco::Net::HTTPResponse& response, const Poco::URI& uri);
    // The Cookie header value for a request of uri ("a=1; b=2"), "" for none.
    std::string HeaderFor(const Poco::URI& uri) const;

  private:
    enum class Scope {
        Client,  // the origin in `domain` (any when empty)
        Host,    // exactly the host that set it
        Domain,  // the domain and every host below it
    };
    struct Cookie {
        std::string name;
        std::string value;
        bool hasValue = true;
        std::string domain;
        Scope scope = Scope::Client;
        std::string path = "/";
        bool secure = false;
    };

    // Stores one Set-Cookie value; a cookie that is refused is left out.
    void Store(const std::string& field, const Poco::URI& uri);
    bool Applies(const Cookie& cookie, const Poco::URI& uri) const;

    std::vector<Cookie> cookies_;
};

}  // namespace downloader
