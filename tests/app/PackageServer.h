#pragma once

#include <string>

#include "support/Nginx.h"
#include "support/TempDir.h"

namespace apptest {

// Used by the test thread that owns it. A real nginx on loopback serving the
// files a test publishes.
class PackageServer {
  public:
    PackageServer();

    // Writes the file into the served folder; answers its URL.
    std::string Publish(const std::string& name, const std::string& bytes);
    std::string Url(const std::string& name) const { return nginx_.Url("/" + name); }

  private:
    testsupport::TempDir root_;
    testsupport::Nginx nginx_;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

// A setup program that appends one line "<tag> <its arguments>|<its working
// folder>" to the record file, and exits.
std::string RecordingSetup(const std::string& record, const std::string& tag);

}  // namespace apptest
