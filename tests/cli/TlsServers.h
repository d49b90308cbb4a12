#pragma once

#include <memory>
#include <string>

#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace clitest {

// The certificate an https server shows.
enum class Server {
    Trusted,       // issued by the test authority for 127.0.0.1 and localhost
    WrongHost,     // issued by the test authority for wrong.example only
    UnknownIssuer  // for 127.0.0.1, issued by an authority no client knows
};

// Used by the test thread that owns it.
//
// One served file (TlsServers::kName, pseudo-random bytes), a plain nginx
// and three TLS ones that differ only in their certificate. Each TLS server
// also answers /to-http with a redirect to the file on the plain one.
class TlsServers {
  public:
    static constexpr char kName[] = "setup.bin";

    TlsServers();

    const std::string& Content() const { return content_; }
    // The test authority's certificate, for --ca-file.
    const std::string& CaFile() const { return certificates_.CaFile(); }
    const testsupport::Nginx& Plain() const { return *plain_; }
    const testsupport::Nginx& Tls(Server server) const;

  private:
    std::unique_ptr<testsupport::Nginx> Start(const testsupport::TestCertificates::Pair& pair);

    testsupport::TempDir root_;
    testsupport::TestCertificates certificates_;
    std::string content_;
    std::unique_ptr<testsupport::Nginx> plain_;
    std::unique_ptr<testsupport::Nginx> trusted_;
    std::unique_ptr<testsupport::Nginx> wrongHost_;
    std::unique_ptr<testsupport::Nginx> unknownIssuer_;
};

}  // namespace clitest
