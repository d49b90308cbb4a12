#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webinstaller {

// A plain value: a release's version, dotted numbers ("2", "2.4", "2.4.1.7").
// Missing trailing numbers count as 0, so "2.4" and "2.4.0" are the same
// version. The text is bounded before it is read: at most kMaxParts numbers
// of at most kMaxDigits decimal digits each, nothing else (no sign, no space,
// no empty part).
class CVersion {
  public:
    static constexpr size_t kMaxParts = 8;
    static constexpr size_t kMaxDigits = 9;

    // Empty when the text is not such a version.
    static std::optional<CVersion> Parse(const std::string& text);

    // Negative, 0 or positive as this version is lower than, the same as or
    // higher than `other`.
    int Compare(const CVersion& other) const;
    bool operator<(const CVersion& other) const { return Compare(other) < 0; }
    bool operator==(const CVersion& other) const { return Compare(other) == 0; }

    // The numbers joined by "." as parsed ("02.1" gives "2.1").
    std::string ToString() const;

  private:
    std::vector<uint32_t> parts_;
};

}  // namespace webinstaller
