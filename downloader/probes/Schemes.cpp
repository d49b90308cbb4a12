/*
 * Maps a URL's scheme to a protocol and its default port through one table, so both lookups read
 * the same rows.
 */
#include "downloader/probes/Schemes.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace downloader {
namespace {

constexpr SchemeRow kSchemes[] = {
    {"http", Protocol::Http, 80},
    {"ftp", Protocol::Ftp, 21},
};

}  // namespace

Protocol ProtocolOfScheme(const std::string& scheme) {
    const std::string lower = Poco::toLower(scheme);
    for (const SchemeRow& row : kSchemes) {
        if (lower == row.scheme) {
            return row.protocol;
        }
    }
    return Protocol::Unsupported;
}

Protocol ProtocolOf(const std::string& url) {
    try {
        // An unparsable URL gives Unsupported instead of an exception; "HTTP" and "http" both give
        // Http.
        return ProtocolOfScheme(Poco::URI(url).getScheme());
    } catch (const Poco::SyntaxException&) {
        return Protocol::Unsupported;
    }
}

Poco::UInt16 DefaultPort(Protocol protocol) {
    for (const SchemeRow& row : kSchemes) {
        if (row.protocol == protocol) {
            return row.defaultPort;
        }
    }
    // Unsupported has no row, so its port is 0.
    return 0;
}

}  // namespace downloader
