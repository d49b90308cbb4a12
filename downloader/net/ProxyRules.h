#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>
#include <Poco/URI.h>

#include <string>

#include "downloader/types/CConfig.h"

namespace downloader {

// A proxy setting that cannot be read (not an http:// proxy, no host).
POCO_DECLARE_EXCEPTION(, ProxySettingException, Poco::SyntaxException)

// Safe to call from any thread; pure functions of their arguments (the
// environment reader aside).
//
// The proxy rules of the engine, read as the common command-line clients
// read them: a proxy URL "[http://][user[:password]@]host[:port]" (port 1080
// when it names none; the credentials percent-decoded), and a no-proxy list
// of entries separated by commas or blanks: "*" for every host, a domain
// that also covers its subdomains (a leading dot changes nothing), a host
// with ":port" for that port only, an IP address, or an address block in
// CIDR notation ("10.0.0.0/8", "[::1]").
struct ProxyChoice {
    bool use = false;
    std::string host;
    Poco::UInt16 port = 0;
    std::string user;
    std::string password;

    // "http://host:port": what may be logged, never the credentials.
    std::string Display() const;
    // "Basic ..." for Proxy-Authorization; empty without a user.
    std::string Authorization() const;
};

// The proxy of a URL written by the user; throws ProxySettingException.
ProxyChoice ParseProxyUrl(const std::string& text);

// Whether host (a name or an IP address, IPv6 with or without brackets) at
// port is named by the no-proxy list.
bool IsNoProxyHost(const std::string& list, const std::string& host, Poco::UInt16 port);

// The proxy that carries a request for uri under the configuration: the
// https one for https URLs, the http one for http URLs (the configured
// ProxyHost/ProxyPort when no http proxy URL is set), none for a host on
// the no-proxy list. Throws ProxySettingException.
ProxyChoice ProxyFor(const CConfig& config, const Poco::URI& uri);

// Fills the proxy settings from the environment: http_proxy (only in lower
// case: HTTP_PROXY can be set by a request header in CGI programs),
// https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY for either when those
// are unset, no_proxy or NO_PROXY. Lower case wins.
void ReadProxyEnvironment(CConfig& config);

}  // namespace downloader
