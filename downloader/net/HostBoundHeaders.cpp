/*
 * Decides which request headers may follow a request to another URL by comparing normalised
 * origins. Only Authorization and Cookie are held back.
 */
#include "downloader/net/HostBoundHeaders.h"

#include <Poco/String.h>

#include "downloader/net/Schemes.h"

namespace downloader {

bool IsHostBoundHeader(const std::string& name) {
    return Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Cookie") == 0;
}

std::string OriginOf(const Poco::URI& uri) {
    const Poco::UInt16 port =
        uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort() : DefaultPortOfScheme(uri.getScheme());
    return Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" +
           std::to_string(port);
}

RequestHeaders HeadersFor(const RequestHeaders& given, const Poco::URI& givenFor,
                          const Poco::URI& target, bool trusted) {
    if (trusted || OriginOf(givenFor) == OriginOf(target)) {
        return given;
    }
    RequestHeaders kept;
    for (const auto& header : given) {
        if (!IsHostBoundHeader(header.first)) {
            kept.insert(header);
        }
    }
    return kept;
}

}  // namespace downloader
