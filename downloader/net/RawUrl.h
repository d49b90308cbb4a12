#pragma once

#include <string>

namespace downloader {

// A URL's parts as its text writes them. Poco's URI decodes the path, so
// "/group%2Fproject/f" would come back as "/group/project/f": a different
// resource for a server that keeps an id with a slash in one segment.

// "%XX" for the byte (upper-case hex digits), appended to text.
void AppendPercentEncoded(std::string& text, unsigned char byte);

// The request target: the path (at least "/") and the query exactly as
// written, without the fragment. Bytes that may not stand in a request line
// (controls, space, bytes above 0x7E and "<>\^`{|}) are percent-encoded;
// nothing else is decoded or encoded.
std::string RequestTargetOf(const std::string& url);

// The last segment of the URL's path as written (still percent-encoded,
// "" when the path ends with "/"); the query and fragment are not part of it.
std::string LastPathSegmentOf(const std::string& url);

// A redirect's Location resolved against the URL it answered (RFC 3986
// section 5.2): an absolute one as it is, a relative one joined to base with
// its encoded bytes kept as written.
std::string ResolveLocation(const std::string& base, const std::string& location);

}  // namespace downloader
