#pragma once

#include <Poco/Exception.h>

#include <cstdint>
#include <string>

namespace downloader {

// Pure functions: any thread.
//
// How a receive whose transfer broke tells it: the text it records and logs,
// and what a failed read of the body means.

// "transfer from <url> broke: <reason>", the URL without its password; an
// empty reason says the connection closed early.
std::string BrokenTransferText(const std::string& url, const std::string& reason);

// What a failed read of the body records. A failed read is a broken
// connection (kConnectionBroken), never the end of a body of unknown length;
// a body whose framing cannot be read is a bad answer (kBadContentLength).
struct ReadFailure {
    int32_t code;
    std::string reason;
};
ReadFailure ReadFailureOf(const Poco::Exception& e);

}  // namespace downloader
