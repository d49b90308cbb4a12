#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace segfetch {

// The list --input-file names: one file to download per line, given by its
// URLs (mirrors of that one file) separated by spaces or tabs. Blank lines
// and lines whose first character other than a space or tab is '#' are
// skipped; a line may end in CR LF.
class CInputFile {
  public:
    using Group = std::vector<std::string>;

    // The groups of input in their order; false with a message in error
    // when a line cannot be read (a NUL byte or another control character).
    static bool Read(std::istream& input, std::vector<Group>& groups, std::string& error);
};

}  // namespace segfetch
