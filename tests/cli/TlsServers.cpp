/*
 * Builds the servers the TLS tests share. One pseudo-random file is written into a single root,
 * served by a plain nginx and by three https nginx instances that differ only in the certificate
 * issued to them. The plain server must start before the others, because Start writes its URL into
 * each TLS server's /to-http redirect.
 */
#include "TlsServers.h"

#include <random>

namespace clitest {
namespace {

// Not a multiple of any read or range size.
constexpr size_t kFileSize = 1536 * 1024 + 7;

}  // namespace

TlsServers::TlsServers() {
    // A fixed seed, so the content is the same on every run.
    std::mt19937_64 random(17);
    content_.resize(kFileSize);
    for (char& byte : content_) {
        byte = static_cast<char>(random());
    }
    // Written before any server starts, so every server serves it from the first request.
    testsupport::WriteFile(root_.File(kName), content_);
    plain_ = std::make_unique<testsupport::Nginx>(root_.Path());
    trusted_ = Start(certificates_.Issue("trusted", {"IP:127.0.0.1", "DNS:localhost"}));
    wrongHost_ = Start(certificates_.Issue("wrong-host", {"DNS:wrong.example"}));
    unknownIssuer_ = Start(certificates_.Issue("unknown", {"IP:127.0.0.1"}, false));
}

const testsupport::Nginx& TlsServers::Tls(Server server) const {
    switch (server) {
        case Server::WrongHost:
            return *wrongHost_;
        case Server::UnknownIssuer:
            return *unknownIssuer_;
        case Server::Trusted:
            break;
    }
    // Trusted falls out of the switch to this return, which serves as the default.
    return *trusted_;
}

std::unique_ptr<testsupport::Nginx> TlsServers::Start(
    const testsupport::TestCertificates::Pair& pair) {
    testsupport::Nginx::Options options;
    options.tlsCertificate = pair.certificate;
    options.tlsKey = pair.key;
    options.serverLines =
        "    location = /to-http { return 302 " + plain_->Url("/") + kName + "; }\n";
    return std::make_unique<testsupport::Nginx>(root_.Path(), options);
}

}  // namespace clitest
