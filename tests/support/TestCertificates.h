#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

// Used by the test thread that owns it.
//
// Certificates made at test time with the openssl program (P-256 keys, a
// couple of days valid): a certificate authority of our own, and server
// certificates it issues or that a second, unknown authority issues. Throws
// std::runtime_error when openssl fails.
class TestCertificates {
  public:
    struct Pair {
        std::string certificate;  // PEM file
        std::string key;          // PEM file
    };

    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate, the trust anchor a client is given.
    const std::string& CaFile() const { return ca_.certificate; }
    // A server certificate for the subjectAltName entries given
    // ("DNS:localhost", "IP:127.0.0.1"), issued by our authority or, with
    // trusted false, by an authority no client knows.
    Pair Issue(const std::string& name, const std::vector<std::string>& altNames,
               bool trusted = true);

  private:
    Pair MakeAuthority(const std::string& name);

    TempDir dir_;
    Pair ca_;
    Pair unknownCa_;
};

// Runs a program to its end; throws std::runtime_error unless it exits 0.
void RunToEnd(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace testsupport
