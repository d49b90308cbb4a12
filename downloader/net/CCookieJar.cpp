/*
 * Stores cookies for later requests. AddClientCookies adds the ones the client gave, and Store
 * parses each Set-Cookie header that Receive finds in a response. HeaderFor joins every stored
 * cookie that Applies to a URI, in stored order. Client cookies match by origin, or everywhere
 * when the origin is empty. Host cookies match only their exact host, and Domain cookies match the
 * domain and the hosts below it; path and Secure are checked only for these two kinds.
 */
#include "downloader/net/CCookieJar.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <algorithm>

#include "downloader/net/HostBoundHeaders.h"
#include "downloader/net/UrlSafety.h"

namespace downloader {
namespace {

// A server's domain rule: the domain itself and the hosts below it.
bool DomainMatches(const std::string& host, const std::string& domain) {
    // Example: "a.example.com" matches "example.com", while "badexample.com" fails the dot test.
    return host == domain ||
           (host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
            host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
}

bool IsAddress(const std::string& host) {
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address);
}

// The directory of the request path: up to its last "/", "/" at least.
std::string DefaultPath(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    // Examples: "/files/setup.bin" gives "/files", while "/setup.bin", "" and "x/y" give "/".
    if (path.empty() || path[0] != '/' || slash == 0 || slash == std::string::npos) {
        return "/";
    }
    return path.substr(0, slash);
}

bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    // A cookie path of "/files" matches "/files" and "/files/x" but not "/filesx". cookiePath is
    // never empty here, because Store sets it from DefaultPath or from a value starting with "/",
    // and Client cookies return before this check.
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

// "name=value" split at its first "=", both trimmed.
void SplitPair(const std::string& piece, std::string& name, std::string& value, bool& hasValue) {
    // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c". Without "=", the whole
    // piece is the name and hasValue is false.
    const std::string::size_type equals = piece.find('=');
    hasValue = equals != std::string::npos;
    name = Poco::trim(piece.substr(0, equals));
    value = hasValue ? Poco::trim(piece.substr(equals + 1)) : std::string();
}

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string::size_type begin = 0;
    for (;;) {
        // Empty pieces are kept, so "a=1;" gives "a=1" and "". The result always has at least one
        // element, which Store's pieces[0] relies on.
        const std::string::size_type end = text.find(';', begin);
        fields.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return fields;
        }
        begin = end + 1;
    }
}

// Whether an Expires date lies in the past; false when it cannot be read.
bool HasExpired(const std::string& date) {
    Poco::DateTime when;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(date, when, zone)) {
        return false;
    }
    when.makeUTC(zone);
    return when.timestamp() <= Poco::Timestamp();
}

}  // namespace

void CCookieJar::AddClientCookies(const std::string& header, const std::string& origin) {
    for (const std::string& piece : SplitFields(header)) {
        Cookie cookie;
        SplitPair(piece, cookie.name, cookie.value, cookie.hasValue);
        // Empty pieces such as the one in "a=1; ; b=2" are skipped. A bare name is kept and later
        // sent without "=".
        if (cookie.name.empty() && !cookie.hasValue) {
            continue;
        }
        // The origin is kept in `domain`, and Applies compares it with OriginOf.
        cookie.domain = origin;
        cookie.scope = Scope::Client;
        cookies_.push_back(cookie);
    }
}

void CCookieJar::Receive(const Poco::Net::HTTPResponse& response, const Poco::URI& uri) {
    for (const auto& field : response) {
        if (Poco::icompare(field.first, "Set-Cookie") == 0) {
            Store(field.second, uri);
        }
    }
}

void CCookieJar::Store(const std::string& field, const Poco::URI& uri) {
    // An overlong field, or one with a control character, is dropped whole.
    if (field.size() > kMaxCookieBytes || ContainsControlCharacter(field)) {
        return;
    }
    const std::vector<std::string> pieces = SplitFields(field);
    Cookie cookie;
    SplitPair(pieces[0], cookie.name, cookie.value, cookie.hasValue);
    if (!cookie.hasValue || cookie.name.empty()) {
        return;
    }
    const std::string host = Poco::toLower(uri.getHost());
    cookie.domain = host;
    cookie.scope = Scope::Host;
    // These defaults (host-only, the request's directory) stand unless Domain or Path below
    // replace them.
    cookie.path = DefaultPath(uri.getPath());
    bool expired = false;
    bool hasMaxAge = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::string name;
        std::string value;
        bool hasValue = false;
        SplitPair(pieces[i], name, value, hasValue);
        if (Poco::icompare(name, "Domain") == 0 && !value.empty()) {
            std::string domain = Poco::toLower(value);
            if (domain[0] == '.') {
                domain.erase(0, 1);
            }
            // A cookie for a domain the host does not belong to, for a bare
            // top-level name or for other addresses is not taken at all.
            if (domain.empty() || !DomainMatches(host, domain) ||
                (domain != host && (IsAddress(host) || domain.find('.') == std::string::npos))) {
                return;
            }
            cookie.domain = domain;
            cookie.scope = Scope::Domain;
        } else if (Poco::icompare(name, "Path") == 0) {
            cookie.path = !value.empty() && value[0] == '/' ? value : DefaultPath(uri.getPath());
        } else if (Poco::icompare(name, "Max-Age") == 0) {
            int seconds = 0;
            // A non-numeric Max-Age is ignored. A valid one overrides an earlier Expires and makes
            // later ones ignored, and 0 or less marks the cookie expired.
            if (Poco::NumberParser::tryParse(value, seconds)) {
                hasMaxAge = true;
                expired = seconds <= 0;
            }
        } else if (Poco::icompare(name, "Expires") == 0 && !hasMaxAge) {
            expired = HasExpired(value);
        } else if (Poco::icompare(name, "Secure") == 0) {
            cookie.secure = true;
        }
    }
    // The same cookie set again replaces the stored one; so does a server's
    // cookie of the name the client gave.
    const auto same = [&](const Cookie& stored) {
        return stored.name == cookie.name &&
               (stored.scope == Scope::Client ||
                (stored.domain == cookie.domain && stored.path == cookie.path &&
                 (stored.scope == Scope::Host) == (cookie.scope == Scope::Host)));
    };
    // The old cookie is removed even when the new one has expired, which is how a server deletes a
    // cookie.
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), same), cookies_.end());
    // Once kMaxCookies are stored, a new cookie is not stored, though its old version has already
    // been removed.
    if (!expired && cookies_.size() < kMaxCookies) {
        cookies_.push_back(cookie);
    }
}

bool CCookieJar::Applies(const Cookie& cookie, const Poco::URI& uri) const {
    const std::string host = Poco::toLower(uri.getHost());
    switch (cookie.scope) {
        case Scope::Client:
            return cookie.domain.empty() || cookie.domain == OriginOf(uri);
        case Scope::Host:
            if (host != cookie.domain) {
                return false;
            }
            break;
        case Scope::Domain:
            if (!DomainMatches(host, cookie.domain)) {
                return false;
            }
            break;
    }
    // An empty request path is matched as "/".
    const std::string path = uri.getPath().empty() ? "/" : uri.getPath();
    return PathMatches(path, cookie.path) &&
           (!cookie.secure || Poco::icompare(uri.getScheme(), "https") == 0);
}

std::string CCookieJar::HeaderFor(const Poco::URI& uri) const {
    std::string header;
    for (const Cookie& cookie : cookies_) {
        if (!Applies(cookie, uri)) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie.hasValue ? cookie.name + "=" + cookie.value : cookie.name;
    }
    return header;
}

}  // namespace downloader
