#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// The range a 206 answer carries: "bytes first-last/total".
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = -1;  // -1: "*", the server does not name the size
};

// Reads a Content-Range value. False for anything but "bytes " followed by
// two plain decimal numbers with first <= last and a total that is "*" or a
// number above last; numbers of more than 18 digits are refused.
bool ParseContentRange(const std::string& text, ContentRange& range);

}  // namespace downloader
