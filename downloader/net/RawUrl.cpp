#include "downloader/net/RawUrl.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstring>

namespace downloader {
namespace {

// Where the path starts: after "scheme://authority"; npos when the URL has
// neither path nor query.
std::string::size_type PathStart(const std::string& url) {
    const std::string::size_type schemeEnd = url.find("://");
    const std::string::size_type authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    return url.find_first_of("/?#", authority);
}

// The path and query as written, without the fragment.
std::string RawPathAndQuery(const std::string& url) {
    const std::string::size_type start = PathStart(url);
    if (start == std::string::npos) {
        return std::string();
    }
    const std::string rest = url.substr(start);
    return rest.substr(0, rest.find('#'));
}

}  // namespace

void AppendPercentEncoded(std::string& text, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    text += '%';
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
}

std::string RequestTargetOf(const std::string& url) {
    std::string raw = RawPathAndQuery(url);
    if (raw.empty() || raw[0] != '/') {
        raw.insert(0, "/");
    }
    std::string target;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) {
            AppendPercentEncoded(target, byte);
        } else {
            target += c;
        }
    }
    return target;
}

std::string LastPathSegmentOf(const std::string& url) {
    const std::string raw = RawPathAndQuery(url);
    const std::string path = raw.substr(0, raw.find('?'));
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolveLocation(const std::string& base, const std::string& location) {
    if (!Poco::URI(location).getScheme().empty()) {
        return location;
    }
    // Poco resolves decoded paths, where an encoded "/" would turn into a
    // separator. Each "%" written as "%25" survives the resolution as one
    // byte of its segment (so "." segments are still removed as RFC 3986
    // says) and is given back afterwards.
    Poco::URI resolved(Poco::replace(base, "%", "%25"));
    resolved.resolve(Poco::replace(location, "%", "%25"));
    return Poco::replace(resolved.toString(), "%25", "%");
}

}  // namespace downloader
