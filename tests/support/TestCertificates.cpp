/*
 * Makes throwaway certificates with the openssl command-line program. The constructor creates two
 * self-signed authorities in the object's folder. Issue makes a server key and signing request,
 * writes an extension file with the subjectAltName and server usage, and has one authority sign
 * it. Every openssl run goes through RunToEnd, so a failed step throws before its output is used.
 * File names come from the name given, so reusing a name, "ca" included, overwrites earlier files.
 */
#include "support/TestCertificates.h"

#include <Poco/Process.h>

#include <stdexcept>

namespace testsupport {
namespace {

const char kOpenssl[] = "/usr/bin/openssl";
const char kDays[] = "2";

std::vector<std::string> NewKeyArguments() {
    // -nodes leaves the private key unencrypted, so a server can load it without a passphrase.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
}

}  // namespace

void RunToEnd(const std::string& program, const std::vector<std::string>& arguments) {
    Poco::ProcessHandle handle = Poco::Process::launch(program, arguments);
    // The status is the program's exit code.
    const int status = handle.wait();
    if (status != 0) {
        throw std::runtime_error(program + " failed with status " + std::to_string(status));
    }
}

// dir_ is declared before ca_ and unknownCa_, so the folder exists when MakeAuthority writes into
// it.
TestCertificates::TestCertificates()
    : ca_(MakeAuthority("ca")), unknownCa_(MakeAuthority("unknown-ca")) {}

TestCertificates::Pair TestCertificates::MakeAuthority(const std::string& name) {
    Pair pair{dir_.File(name + ".pem"), dir_.File(name + ".key")};
    // With -x509, req writes a self-signed certificate directly rather than a signing request.
    std::vector<std::string> arguments{"req", "-x509"};
    for (const std::string& argument : NewKeyArguments()) {
        arguments.push_back(argument);
    }
    // CA:TRUE and keyCertSign are what let this certificate sign the server certificates.
    for (const std::string& argument :
         {std::string("-keyout"), pair.key, std::string("-out"), pair.certificate,
          std::string("-days"), std::string(kDays), std::string("-subj"), "/CN=Test " + name,
          std::string("-addext"), std::string("basicConstraints=critical,CA:TRUE"),
          std::string("-addext"), std::string("keyUsage=critical,keyCertSign,cRLSign")}) {
        arguments.push_back(argument);
    }
    RunToEnd(kOpenssl, arguments);
    return pair;
}

TestCertificates::Pair TestCertificates::Issue(const std::string& name,
                                               const std::vector<std::string>& altNames,
                                               bool trusted) {
    Pair pair{dir_.File(name + ".pem"), dir_.File(name + ".key")};
    const std::string request = dir_.File(name + ".csr");
    std::vector<std::string> arguments{"req", "-new"};
    for (const std::string& argument : NewKeyArguments()) {
        arguments.push_back(argument);
    }
    for (const std::string& argument : {std::string("-keyout"), pair.key, std::string("-out"),
                                        request, std::string("-subj"), "/CN=" + name}) {
        arguments.push_back(argument);
    }
    RunToEnd(kOpenssl, arguments);

    std::string names;
    for (const std::string& altName : altNames) {
        names += (names.empty() ? "" : ",") + altName;
    }
    const std::string extensions = dir_.File(name + ".ext");
    WriteFile(extensions, "subjectAltName=" + names +
                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // With trusted false the certificate chains to unknownCa_, which CaFile never hands to a
    // client.
    const Pair& issuer = trusted ? ca_ : unknownCa_;
    RunToEnd(kOpenssl,
             {"x509", "-req", "-in", request, "-CA", issuer.certificate, "-CAkey", issuer.key,
              "-CAcreateserial", "-out", pair.certificate, "-days", kDays, "-extfile", extensions});
    return pair;
}

}  // namespace testsupport
