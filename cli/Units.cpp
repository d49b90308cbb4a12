#include "cli/Units.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace segfetch {
namespace {

// Digits with at most one point and at least one digit; the value of it.
bool ParseDecimal(const std::string& text, double& value) {
    bool point = false;
    bool digit = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digit = true;
        } else {
            return false;
        }
    }
    if (!digit) {
        return false;
    }
    value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value);
}

}  // namespace

bool ParseSeconds(const std::string& text, int64_t& milliseconds) {
    double seconds = 0;
    // Beyond a year nothing is meant; the bound also keeps the product exact.
    constexpr double kMaxSeconds = 1e9;
    if (!ParseDecimal(text, seconds) || seconds > kMaxSeconds) {
        return false;
    }
    milliseconds = std::llround(seconds * 1000);
    return true;
}

bool ParseBytes(const std::string& text, int64_t& bytes) {
    std::string number = text;
    double factor = 1;
    if (!number.empty() && std::isalpha(static_cast<unsigned char>(number.back())) != 0) {
        const char* units = "kmgt";
        const char unit =
            static_cast<char>(std::tolower(static_cast<unsigned char>(number.back())));
        factor = 1024;
        for (const char* u = units; *u != unit; ++u) {
            if (*u == '\0') {
                return false;
            }
            factor *= 1024;
        }
        number.pop_back();
    }
    double value = 0;
    if (!ParseDecimal(number, value)) {
        return false;
    }
    const double total = std::floor(value * factor);
    // The largest double below 2^63: every value up to it converts exactly.
    if (total >= 9.2233720368547748e18) {
        return false;
    }
    bytes = static_cast<int64_t>(total);
    return true;
}

}  // namespace segfetch
