/*
 * Chooses the HTTP proxy for a URL. ProxyFor parses the configured proxy URL, or else the separate
 * host and port, and then drops the proxy when IsNoProxyHost matches the target's host and port.
 * ReadProxyEnvironment fills that configuration from the usual environment variables. Unusable
 * settings raise ProxySettingException.
 */
#include "downloader/net/ProxyRules.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "downloader/net/Schemes.h"

namespace downloader {

POCO_IMPLEMENT_EXCEPTION(ProxySettingException, Poco::SyntaxException, "Unusable proxy setting")

namespace {

constexpr Poco::UInt16 kDefaultProxyPort = 1080;

std::string Decoded(const std::string& text) {
    std::string out;
    Poco::URI::decode(text, out);
    return out;
}

// The host without brackets and without a final dot, in lower case.
std::string NormalHost(std::string host) {
    // Brackets are removed, so "[::1]" becomes "::1" and parses as an address. Trailing dots are
    // removed, so "example.com." matches "example.com".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    return Poco::toLower(host);
}

bool ParseAddress(const std::string& text, Poco::Net::IPAddress& address) {
    return Poco::Net::IPAddress::tryParse(text, address);
}

// Whether the first `bits` bits of the two addresses (of one family) agree.
bool SamePrefix(const Poco::Net::IPAddress& a, const Poco::Net::IPAddress& b, unsigned bits) {
    // Addresses of different families never match, nor does a prefix longer than the address, such
    // as /33 for IPv4.
    if (a.family() != b.family() || bits > a.length() * 8) {
        return false;
    }
    const auto* left = static_cast<const unsigned char*>(a.addr());
    const auto* right = static_cast<const unsigned char*>(b.addr());
    const unsigned whole = bits / 8;
    if (std::memcmp(left, right, whole) != 0) {
        return false;
    }
    const unsigned rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    // This masks the top `rest` bits of the next byte. For rest 3, 0xFF00 >> 3 = 0x1FE0, which is
    // cut to 0xE0. So a /19 compares two whole bytes and then the top three bits of the third.
    const auto mask = static_cast<unsigned char>(0xFF00U >> rest);
    return (left[whole] & mask) == (right[whole] & mask);
}

// One entry against the host: "*", a CIDR block, an IP address or a domain.
bool EntryNames(const std::string& entry, const std::string& host) {
    if (entry == "*") {
        return true;
    }
    Poco::Net::IPAddress hostAddress;
    const bool hostIsAddress = ParseAddress(host, hostAddress);
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        Poco::Net::IPAddress network;
        unsigned bits = 0;
        // A CIDR entry matches only a host written as an address; a host name is never resolved
        // for it.
        return hostIsAddress && ParseAddress(NormalHost(entry.substr(0, slash)), network) &&
               Poco::NumberParser::tryParseUnsigned(entry.substr(slash + 1), bits) &&
               SamePrefix(hostAddress, network, bits);
    }
    Poco::Net::IPAddress entryAddress;
    if (ParseAddress(entry, entryAddress)) {
        return hostIsAddress && entryAddress == hostAddress;
    }
    // A host written as an address matches only address and CIDR entries, never a domain.
    if (hostIsAddress) {
        return false;
    }
    // Leading dots are dropped. So ".example.com" and "example.com" both match example.com itself
    // and any name ending in ".example.com", but not "badexample.com".
    std::string domain = entry;
    while (!domain.empty() && domain.front() == '.') {
        domain.erase(0, 1);
    }
    if (domain.empty()) {
        return false;
    }
    return host == domain ||
           (host.size() > domain.size() &&
            host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.');
}

// Splits "host:port" and "[v6]:port"; port 0 when the entry names none.
void SplitEntry(const std::string& entry, std::string& host, unsigned& port) {
    host = entry;
    port = 0;
    if (!entry.empty() && entry.front() == '[') {
        const size_t close = entry.find(']');
        if (close != std::string::npos) {
            host = entry.substr(1, close - 1);
            if (close + 1 < entry.size() && entry[close + 1] == ':') {
                Poco::NumberParser::tryParseUnsigned(entry.substr(close + 2), port);
            }
            return;
        }
    }
    const size_t colon = entry.find(':');
    // More than one colon: an IPv6 address without brackets.
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos &&
        entry.find('/') == std::string::npos) {
        host = entry.substr(0, colon);
        Poco::NumberParser::tryParseUnsigned(entry.substr(colon + 1), port);
    }
}

std::string FirstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // The first variable set to a non-empty value wins; an empty one counts as unset.
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return std::string();
}

}  // namespace

std::string ProxyChoice::Display() const {
    return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

std::string ProxyChoice::Authorization() const {
    // An empty user gives an empty string, even when a password is set.
    if (user.empty()) {
        return std::string();
    }
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Line length 0 stops the encoder from breaking long output into lines, which a single header
    // value cannot hold.
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ':' << password;
    encoder.close();
    return "Basic " + out.str();
}

ProxyChoice ParseProxyUrl(const std::string& text) {
    const std::string written = Poco::trim(text);
    Poco::URI uri;
    try {
        uri = Poco::URI(written.find("://") == std::string::npos ? "http://" + written : written);
    } catch (const Poco::SyntaxException&) {
        throw ProxySettingException("not a proxy URL");
    }
    if (Poco::toLower(uri.getScheme()) != "http") {
        throw ProxySettingException("only http:// proxies are supported, not " + uri.getScheme() +
                                    "://");
    }
    if (uri.getHost().empty()) {
        throw ProxySettingException("the proxy URL names no host");
    }
    ProxyChoice proxy;
    proxy.use = true;
    proxy.host = uri.getHost();
    // A proxy URL without a port goes to 1080, not to the scheme's port.
    proxy.port = uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort() : kDefaultProxyPort;
    // Poco keeps the user information as it was written.
    const std::string userInfo = uri.getUserInfo();
    const size_t colon = userInfo.find(':');
    // Without a colon, the whole user information is the user and the password stays empty.
    // Percent escapes are decoded, so "p%40ss" becomes "p@ss".
    proxy.user = Decoded(userInfo.substr(0, colon));
    if (colon != std::string::npos) {
        proxy.password = Decoded(userInfo.substr(colon + 1));
    }
    return proxy;
}

bool IsNoProxyHost(const std::string& list, const std::string& host, Poco::UInt16 port) {
    const std::string target = NormalHost(host);
    std::string entry;
    // Commas become blanks, so entries may be separated by commas, blanks or both. Each entry is
    // lowered before it is compared.
    std::istringstream in(Poco::translate(list, ",", " "));
    while (in >> entry) {
        std::string entryHost;
        unsigned entryPort = 0;
        SplitEntry(Poco::toLower(entry), entryHost, entryPort);
        // An entry with a port applies only to that port: "example.com:8080" does not exempt a
        // request to port 443.
        if (entryPort != 0 && entryPort != port) {
            continue;
        }
        if (EntryNames(NormalHost(entryHost), target)) {
            return true;
        }
    }
    return false;
}

ProxyChoice ProxyFor(const CConfig& config, const Poco::URI& uri) {
    const bool secure = IsSecureScheme(uri.getScheme());
    // A secure target uses only the HTTPS setting. The separate proxy host and port serve plain
    // targets alone, and only with a port from 1 to 65535.
    const std::string setting = secure ? config.GetHttpsProxy() : config.GetHttpProxy();
    ProxyChoice proxy;
    if (!setting.empty()) {
        proxy = ParseProxyUrl(setting);
    } else if (!secure && !config.GetProxyHost().empty() && config.GetProxyPort() > 0 &&
               config.GetProxyPort() <= 65535) {
        proxy.use = true;
        proxy.host = config.GetProxyHost();
        proxy.port = static_cast<Poco::UInt16>(config.GetProxyPort());
    }
    if (proxy.use) {
        // The no-proxy check uses the port the request will really use: the scheme's default when
        // the URL names none.
        const Poco::UInt16 port = uri.getSpecifiedPort() != 0
                                      ? uri.getSpecifiedPort()
                                      : DefaultPortOfScheme(uri.getScheme());
        if (IsNoProxyHost(config.GetNoProxy(), uri.getHost(), port)) {
            return ProxyChoice();
        }
    }
    return proxy;
}

void ReadProxyEnvironment(CConfig& config) {
    const std::string all = FirstSet({"all_proxy", "ALL_PROXY"});
    // Only the lower-case http_proxy name is read; all_proxy, https_proxy and no_proxy also accept
    // upper case.
    const std::string http = FirstSet({"http_proxy"});
    const std::string https = FirstSet({"https_proxy", "HTTPS_PROXY"});
    // A scheme-specific setting wins over all_proxy, which fills whichever of the two is unset.
    config.SetHttpProxy(http.empty() ? all : http);
    config.SetHttpsProxy(https.empty() ? all : https);
    config.SetNoProxy(FirstSet({"no_proxy", "NO_PROXY"}));
}

}  // namespace downloader
