/*
 * Parses dotted decimal versions into a vector of numbers, compares two versions part by part with
 * missing parts counting as 0, and joins the numbers back into text.
 */
#include "app/CVersion.h"

#include <algorithm>

namespace webinstaller {

std::optional<CVersion> CVersion::Parse(const std::string& text) {
    CVersion version;
    uint32_t number = 0;
    size_t digits = 0;
    // Runs one step past the end so the last part is closed the same way as a part ending at a
    // dot.
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '.') {
            // Refuses an empty part, as in "", ".2", "2." or "2..4", and a ninth part.
            if (digits == 0 || version.parts_.size() == kMaxParts) {
                return std::nullopt;
            }
            version.parts_.push_back(number);
            number = 0;
            digits = 0;
            continue;
        }
        // A tenth digit is refused; leading zeros count as digits.
        if (text[at] < '0' || text[at] > '9' || digits == kMaxDigits) {
            return std::nullopt;
        }
        // Nine digits at most: the number stays below 10^9.
        number = number * 10 + static_cast<uint32_t>(text[at] - '0');
        ++digits;
    }
    return version;
}

int CVersion::Compare(const CVersion& other) const {
    const size_t count = std::max(parts_.size(), other.parts_.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t mine = i < parts_.size() ? parts_[i] : 0;
        const uint32_t theirs = i < other.parts_.size() ? other.parts_[i] : 0;
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
    }
    return 0;
}

std::string CVersion::ToString() const {
    std::string text;
    for (uint32_t part : parts_) {
        text += (text.empty() ? "" : ".") + std::to_string(part);
    }
    return text;
}

}  // namespace webinstaller
