#pragma once

#include <Poco/Exception.h>

#include <cstdint>

namespace downloader {

// The result code of a failed connection or exchange whose cause has a code
// of its own (a refused certificate, a failed TLS handshake, a refused proxy
// tunnel, an unusable proxy or TLS setting, an FTP reply too long, a host
// name that does not resolve); `otherwise` for every other failure.
int32_t ConnectFailureCode(const Poco::Exception& failure, int32_t otherwise);

}  // namespace downloader
