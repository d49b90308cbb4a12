#pragma once

#include <Poco/Types.h>

#include <string>

namespace downloader {

// The protocols the engine speaks. The probe factory and the worker factory
// both decide through ProtocolOf, so a URL that gets a probe always gets a
// worker of the same protocol.
enum class Protocol { Unsupported, Http, Ftp };

// One row per URL scheme the engine accepts (lower case); a new scheme is a
// new row here and a case in each factory.
struct SchemeRow {
    const char* scheme;
    Protocol protocol;
    Poco::UInt16 defaultPort;
    bool secure;  // spoken over TLS
};

// The protocol of a scheme, compared without regard to case; Unsupported for
// any scheme without a row.
Protocol ProtocolOfScheme(const std::string& scheme);

// The URL parsed once: the protocol of its scheme, Unsupported for an empty
// or unknown scheme and for text that is not a URI.
Protocol ProtocolOf(const std::string& url);

// The port a URL of that protocol uses when it names none (0: Unsupported).
Poco::UInt16 DefaultPort(Protocol protocol);

// The port a URL of that scheme uses when it names none (0: no row).
Poco::UInt16 DefaultPortOfScheme(const std::string& scheme);

// Whether the scheme's connections are spoken over TLS (https).
bool IsSecureScheme(const std::string& scheme);

}  // namespace downloader
