#include "cli/CInputFile.h"

#include <istream>

namespace segfetch {

// Splits the stream into groups of words, one group per line, in a single pass. The first control
// character stops the read, with its line number.
bool CInputFile::Read(std::istream& input, std::vector<Group>& groups, std::string& error) {
    std::string line;
    for (size_t number = 1; std::getline(input, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Group group;
        std::string word;
        // The appended space flushes the last word, so "a b" yields "a" and "b".
        for (const char c : line + ' ') {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) {
                    group.push_back(word);
                    word.clear();
                }
            } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                error = "line " + std::to_string(number) + ": a control character";
                return false;
            } else {
                word += c;
            }
        }
        // front()[0] is the first character of the first word, so "  # note" is skipped while "a
        // #b" keeps "#b" as a URL.
        if (!group.empty() && group.front()[0] != '#') {
            groups.push_back(group);
        }
    }
    // Only a stream error fails; reaching the end of the input ends the loop normally.
    if (input.bad()) {
        error = "the list cannot be read";
        return false;
    }
    return true;
}

}  // namespace segfetch
