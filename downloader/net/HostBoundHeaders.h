#pragma once

#include <Poco/URI.h>

#include <string>

#include "downloader/types/RequestHeaders.h"

namespace downloader {

// A task's Authorization and Cookie headers (segfetch --header, or any
// header a client sets for its server) are credentials of the server they
// were given for: its scheme, host and port (the URL's origin). A redirect
// to another origin must not carry them on, neither in the probe's later
// requests nor in the workers' (which ask the final URL). `trusted`
// (CConfig::LocationTrusted, segfetch --location-trusted) sends them
// everywhere. A login in the URL and the cookies servers set have rules of
// their own (CHttpRequestBuilder, CCookieJar).

// Whether a header of that name (in any case) is bound to its origin.
bool IsHostBoundHeader(const std::string& name);

// "scheme://host:port" of a URL, the scheme and host in lower case and the
// scheme's port when it names none: two URLs of the same origin give the
// same text.
std::string OriginOf(const Poco::URI& uri);

// The headers given for `givenFor` that may go to `target`: all of them for
// the same origin or when trusted, else all but the host-bound ones.
RequestHeaders HeadersFor(const RequestHeaders& given, const Poco::URI& givenFor,
                          const Poco::URI& target, bool trusted);

}  // namespace downloader
