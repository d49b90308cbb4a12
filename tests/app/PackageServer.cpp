/*
 * Serves published test files from a temporary folder through nginx, and builds the values tests
 * compare against: a SHA-256 hex digest and a recording shell setup script.
 */
#include "PackageServer.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

namespace apptest {

PackageServer::PackageServer() : nginx_(root_.Path()) {}

std::string PackageServer::Publish(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(root_.File(name), bytes);
    return Url(name);
}

std::string Sha256Hex(const std::string& bytes) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(bytes);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// $* joins the arguments with single spaces; $(pwd) prints the folder the program was started in,
// without a trailing separator.
std::string RecordingSetup(const std::string& record, const std::string& tag) {
    return "#!/bin/sh\n"
           "printf '%s|%s\\n' \"" +
           tag + " $*\" \"$(pwd)\" >>'" + record + "'\n";
}

}  // namespace apptest
