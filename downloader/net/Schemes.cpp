#include "downloader/net/Schemes.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace downloader {
namespace {

constexpr SchemeRow kSchemes[] = {
    {"http", Protocol::Http, 80, false},
    {"https", Protocol::Http, 443, true},
    {"ftp", Protocol::Ftp, 21, false},
};

const SchemeRow* RowOf(const std::string& scheme) {
    const std::string lower = Poco::toLower(scheme);
    for (const SchemeRow& row : kSchemes) {
        if (lower == row.scheme) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

Protocol ProtocolOfScheme(const std::string& scheme) {
    const SchemeRow* row = RowOf(scheme);
    return row != nullptr ? row->protocol : Protocol::Unsupported;
}

Poco::UInt16 DefaultPortOfScheme(const std::string& scheme) {
    const SchemeRow* row = RowOf(scheme);
    return row != nullptr ? row->defaultPort : 0;
}

bool IsSecureScheme(const std::string& scheme) {
    const SchemeRow* row = RowOf(scheme);
    return row != nullptr && row->secure;
}

Protocol ProtocolOf(const std::string& url) {
    try {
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
    return 0;
}

}  // namespace downloader
