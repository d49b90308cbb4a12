#include "downloader/net/ContentRange.h"

#include <cctype>

namespace downloader {
namespace {

// Digits from pos up to the first non-digit; false when there are none or
// more than 18 (no file is that large, and 18 digits cannot overflow).
bool ReadNumber(const std::string& text, std::string::size_type& pos, int64_t& value) {
    const std::string::size_type start = pos;
    value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
        value = value * 10 + (text[pos] - '0');
        if (++pos - start > 18) {
            return false;
        }
    }
    return pos > start;
}

}  // namespace

bool ParseContentRange(const std::string& text, ContentRange& range) {
    static const std::string kUnit = "bytes ";
    if (text.compare(0, kUnit.size(), kUnit) != 0) {
        return false;
    }
    std::string::size_type pos = kUnit.size();
    ContentRange read;
    if (!ReadNumber(text, pos, read.first) || pos >= text.size() || text[pos++] != '-' ||
        !ReadNumber(text, pos, read.last) || pos >= text.size() || text[pos++] != '/' ||
        read.last < read.first) {
        return false;
    }
    if (text.compare(pos, std::string::npos, "*") == 0) {
        read.total = -1;
    } else if (!ReadNumber(text, pos, read.total) || pos != text.size() ||
               read.total <= read.last) {
        return false;
    }
    range = read;
    return true;
}

}  // namespace downloader
