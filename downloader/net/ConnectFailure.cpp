/*
 * Maps a failed connection or exchange to a result code of its own by testing the exception's
 * dynamic type in a fixed order, and returns the caller's `otherwise` when no test matches.
 */
#include "downloader/net/ConnectFailure.h"

#include <Poco/Net/SSLException.h>

#include "common/ResultCodes.h"
#include "downloader/net/CTlsSocketImpl.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/FtpControlConnection.h"
#include "downloader/net/ProxyRules.h"

namespace downloader {

int32_t ConnectFailureCode(const Poco::Exception& failure, int32_t otherwise) {
    // The certificate and context tests must come before the generic SSLException test: in Poco
    // both types derive from SSLException, so testing that first would turn every one of them into
    // kTlsFailed.
    if (dynamic_cast<const Poco::Net::CertificateValidationException*>(&failure) != nullptr) {
        return common::kTlsCertificateRefused;
    }
    if (dynamic_cast<const Poco::Net::SSLContextException*>(&failure) != nullptr) {
        return common::kTlsSettingsUnusable;
    }
    if (dynamic_cast<const Poco::Net::SSLException*>(&failure) != nullptr) {
        return common::kTlsFailed;
    }
    if (dynamic_cast<const ProxyTunnelException*>(&failure) != nullptr) {
        return common::kProxyTunnelRefused;
    }
    if (dynamic_cast<const ProxySettingException*>(&failure) != nullptr) {
        return common::kProxyUnusable;
    }
    if (dynamic_cast<const FtpReplyTooLongException*>(&failure) != nullptr) {
        return common::kFtpReplyTooLong;
    }
    if (IsNameFailure(failure)) {
        return common::kHostNameUnresolved;
    }
    return otherwise;
}

}  // namespace downloader
