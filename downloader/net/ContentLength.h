#pragma once

#include <Poco/Net/MessageHeader.h>

#include <cstdint>
#include <string>

namespace downloader {

// What an answer's Content-Length says.
enum class ContentLength {
    Absent,   // no Content-Length field
    Valid,    // one non-negative number (repeated fields all carry it)
    Invalid,  // not a plain number, negative, too large, or fields that disagree
};

// Reads every Content-Length field of a message head. A body length the
// engine cannot be sure of is never trusted: "12abc", "-5", "5, 7" and two
// fields "5" and "7" are Invalid. length receives the value when Valid.
ContentLength ReadContentLength(const Poco::Net::MessageHeader& head, int64_t& length);

// What is wrong with how an answer's head frames its body, empty when
// nothing is. Transfer-Encoding is one field that says "chunked" and
// nothing else (the only coding the engine decodes), and it comes without
// Content-Length: a length beside it would be overridden (RFC 9112, 6.3),
// and the two together are a sign of request smuggling, never a shorter body.
std::string FramingProblem(const Poco::Net::MessageHeader& head);

}  // namespace downloader
