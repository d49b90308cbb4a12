/*
 * Maps an engine result code to one of the exit statuses of ExitStatus.h, so that each kind of
 * failure named in ResultCodes.h falls into one class that a script can test, and anything else
 * falls into kExitFailed.
 */
#include "cli/ExitStatus.h"

#include "common/ResultCodes.h"

namespace segfetch {

int ExitStatusOf(int32_t code) {
    // Any HTTP status code read from a server becomes kExitHttpError before the switch is reached;
    // kHttpError is held back because it means no status was read, so the switch counts it as a
    // connection failure.
    if (code != common::kHttpError && common::IsHttpStatusCode(code)) {
        return kExitHttpError;
    }
    switch (code) {
        case common::kHostNameUnresolved:
            return kExitNameNotResolved;
        case common::kHostNotFound:  // refused or no answer
        case common::kHttpError:     // no status was read: the connection failed
        case common::kConnectionBroken:
        case common::kConnectFailed:
        case common::kNetworkException:
        case common::kTooManyRetries:
        case common::kTimeLimitReached:
        case common::kProxyTunnelRefused:
            return kExitConnection;
        case common::kTlsCertificateRefused:
        case common::kTlsFailed:
        case common::kHttpsDowngradeRefused:
        case common::kTlsSettingsUnusable:
            return kExitTls;
        // An answer that arrived but cannot be used (bad length, unreadable or mismatched range,
        // too many interim answers) shares status 6 with error statuses.
        case common::kBadContentLength:
        case common::kContentRangeUnreadable:
        case common::kRangeMismatch:
        case common::kTooManyInterimAnswers:
            return kExitHttpError;
        case common::kLoginFailed:
        case common::kLoginException:
        case common::kFtpFileNotFound:
        case common::kFtpReplyTooLong:
            return kExitFtpRefused;
        case common::kReadFailed:
        case common::kWriteFailed:
        case common::kFileNotFound:
        case common::kFileLocked:
        case common::kDestinationMissing:
        case common::kHeaderCreateFailed:
        case common::kPathTooLong:
        case common::kWriterFailed:
        case common::kPartImportFailed:
            return kExitLocalFile;
        case common::kChecksumMismatch:
        case common::kDigestMismatch:
            return kExitChecksum;
        case common::kFileTooLarge:
            return kExitTooLarge;
        // These codes concern the partial files an earlier run left behind, so the script learns
        // that resuming failed rather than the network.
        case common::kHeaderDamaged:
        case common::kHeaderFormat:
        case common::kPartIncomplete:
        case common::kNotComplete:
        case common::kPartMissing:
            return kExitResume;
        // Any code not listed here, success codes included, falls to the general failure status.
        default:
            return kExitFailed;
    }
}

}  // namespace segfetch
