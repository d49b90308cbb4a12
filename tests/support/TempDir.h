#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes. Path() ends with "/".
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + name.
    std::string File(const std::string& name) const { return path_ + name; }

  private:
    std::string path_;
};

// Whole content of a file (empty when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes (replaces) a file with the given bytes.
void WriteFile(const std::string& path, const std::string& bytes);
// size bytes whose pattern does not repeat at short distances, so that
// bytes from a wrong offset show.
std::string PatternBytes(size_t size);

}  // namespace testsupport
