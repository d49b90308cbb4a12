/*
 * Makes per-test folders that vanish with their object, and reads, writes and fills test files.
 */
#include "support/TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = Poco::Path::temp() + "webinstaller-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The trailing slash lets File(name) be a plain concatenation.
    path_ = std::string(buffer.data()) + "/";
}

TempDir::~TempDir() {
    // Errors are swallowed because a destructor must not throw.
    try {
        Poco::File(path_).remove(true);
    } catch (...) {
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Because 31 is odd, i*31 steps through all 256 values before repeating, and i/509 adds 1
        // every 509 bytes; byte 1 is 31, and byte 509 is (15779 + 1) & 0xff = 164.
        bytes[i] = static_cast<char>((i * 31 + i / 509) & 0xff);
    }
    return bytes;
}

}  // namespace testsupport
