#pragma once

#include <Poco/Net/MessageHeader.h>

#include <cstdint>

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

}  // namespace downloader
