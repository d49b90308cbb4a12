/*
 * Turns result codes into what the user is told, what the log says and which exit status the
 * program ends with. Manifest refusals are looked up first in a table whose rows carry all of
 * their words and statuses. Every other code goes through FailureOf, which sorts the engine's
 * codes into Failure categories, and FailureMessage, FailureExplanation and ErrorLine then give
 * each category its text. A code that fits no category gets generic words with its number.
 */
#include "app/CWebInstallerDlg.h"

#include "app/Translation.h"
#include "common/ResultCodes.h"

// The dialog's words for a failure: what the user is told, what the log
// says, which exit status the program ends with.

namespace webinstaller {

namespace {

// A refused release manifest: each refusal its own code, words and exit
// status. The texts are message ids, translated where they are shown.
struct ManifestRefusal {
    // The result code that RefusalOf matches.
    int32_t code;
    CWebInstallerDlg::Failure failure;
    // Returned by ExitCodeOf in place of kExitDownloadFailed.
    int exitCode;
    // Message ids: message and explanation pass through Tr where they are shown.
    const char* message;
    const char* explanation;
    // Written untranslated after the task's name by ErrorLine.
    const char* logLine;
};

using F = CWebInstallerDlg::Failure;
using D = CWebInstallerDlg;
// Seven rows, one for each Manifest Failure value. The search is linear and the first match wins,
// so a repeated code would hide any later row with that code.
const ManifestRefusal kManifestRefusals[] = {
    {common::kManifestUnavailable, F::ManifestUnavailable, D::kExitManifestUnavailable,
     "The release information cannot be downloaded.",
     "The installer could not download the description of the current release or its "
     "signature. Check the internet connection, then choose Retry.",
     "Release manifest not downloaded"},
    {common::kManifestTooLarge, F::ManifestTooLarge, D::kExitManifestTooLarge,
     "The release information is too large and was not read.",
     "The server sent more than a description of a release can hold. Nothing was run. "
     "Try again later.",
     "Release manifest too large"},
    {common::kManifestSignatureBad, F::ManifestUnsigned, D::kExitManifestUnsigned,
     "The release information is not signed by the product's maker.",
     "Its signature matches none of the keys built into this installer: it may have been "
     "altered. Nothing was run.",
     "Release manifest signature not verified"},
    {common::kManifestMalformed, F::ManifestMalformed, D::kExitManifestMalformed,
     "The release information cannot be read.",
     "It is signed, but a value in it is missing or wrong. Nothing was run. Get a current "
     "installer from the product's web site.",
     "Release manifest malformed"},
    {common::kManifestExpired, F::ManifestExpired, D::kExitManifestExpired,
     "The release information has expired.",
     "The server offers an outdated description of the release. Nothing was run. Try "
     "again later.",
     "Release manifest expired"},
    {common::kManifestWrongProduct, F::ManifestWrongProduct, D::kExitManifestWrongProduct,
     "The release information is for another product.",
     "Nothing was run. Get a current installer from the product's web site.",
     "Release manifest for another product"},
    {common::kManifestVersionTooLow, F::ManifestOldVersion, D::kExitManifestOldVersion,
     "The offered release is older than the one this computer accepts.",
     "The server offers a version below the one installed last or below the lowest this "
     "installer accepts. Nothing was run.",
     "Release manifest version below the floor"},
};

// Answers null for every code that is not a manifest refusal, and callers then fall back to their
// general handling.
const ManifestRefusal* RefusalOf(int32_t code) {
    for (const ManifestRefusal& refusal : kManifestRefusals) {
        if (refusal.code == code) {
            return &refusal;
        }
    }
    return nullptr;
}

}  // namespace

int CWebInstallerDlg::ExitCodeOf(int32_t code) {
    // For example, kManifestWrongProduct gives 11, and a network error such as kHostNotFound gives
    // 2.
    const ManifestRefusal* refusal = RefusalOf(code);
    return refusal != nullptr ? refusal->exitCode : kExitDownloadFailed;
}

CWebInstallerDlg::Failure CWebInstallerDlg::FailureOf(int32_t code, const std::string& detail) {
    // The table is searched first, so manifest codes never reach the switch below.
    if (const ManifestRefusal* refusal = RefusalOf(code)) {
        return refusal->failure;
    }
    switch (code) {
        case common::kHostNotFound:
        case common::kHostNameUnresolved:
        case common::kConnectionBroken:
        case common::kConnectFailed:
        case common::kLoginException:
        case common::kNetworkException:
        case common::kTooManyRetries:
        case common::kTimeLimitReached:
        case common::kHttpError:  // no answer at all, not a status
            // The engine's words for a connection that carried nothing for
            // its minimum-speed period or its time-out.
            if (detail.find("slower than") != std::string::npos ||
                detail.find("no data for") != std::string::npos) {
                return Failure::Stalled;
            }
            return Failure::NoNetwork;
        case common::kFtpFileNotFound:
            return Failure::NotFound;
        case common::kLoginFailed:
        case common::kSchemeNotFound:
        case common::kUnsupportedProtocol:
        case common::kRedirectLoop:
        case common::kUnsafeUrl:
        case common::kRangeMismatch:
        case common::kBadContentLength:
        case common::kFileTooLarge:
        case common::kTooManyInterimAnswers:
        case common::kContentRangeUnreadable:
            return Failure::ServerRefused;
        case common::kReadFailed:
        case common::kWriteFailed:
        case common::kFileNotFound:
        case common::kFileLocked:
        case common::kDestinationMissing:
        case common::kPartMissing:
        case common::kHeaderCreateFailed:
        case common::kHeaderDamaged:
        case common::kPathTooLong:
        case common::kWriterFailed:
        case common::kPartIncomplete:
        case common::kPartImportFailed:  // copying an earlier version's part files
            return Failure::WriteFailed;
        case common::kDigestMismatch:
            return Failure::NotVerified;
        case common::kFileStop:
        case common::kQuit:
            return Failure::Stopped;
        default:
            // HTTP 404 and 410 count as NotFound. Any other HTTP status counts as ServerRefused,
            // and a code that is neither counts as Other.
            if (code == common::HttpStatusCode(404) || code == common::HttpStatusCode(410)) {
                return Failure::NotFound;
            }
            return common::IsHttpStatusCode(code) ? Failure::ServerRefused : Failure::Other;
    }
}

std::string CWebInstallerDlg::FailureMessage(int32_t code, const std::string& detail) {
    // The table answers manifest codes, so the Manifest cases in the switch are only there to
    // complete it.
    if (const ManifestRefusal* refusal = RefusalOf(code)) {
        return Tr(refusal->message);
    }
    switch (FailureOf(code, detail)) {
        case Failure::NoNetwork:
            return Tr("The download server cannot be reached.");
        case Failure::Stalled:
            return Tr("The download server stopped sending.");
        case Failure::NotFound:
            return Tr("The setup program was not found on the download server.");
        case Failure::ServerRefused:
            // The HTTP status shown to the user is computed as kHttpError minus the code. A
            // non-HTTP code gets the general text.
            if (common::IsHttpStatusCode(code)) {
                return Format(Tr("The download server refused the request (HTTP {})."),
                              {std::to_string(common::kHttpError - code)});
            }
            return Tr("The download server sent an answer that cannot be used.");
        case Failure::WriteFailed:
            return Tr("The download could not be saved.");
        case Failure::NotVerified:
            return Tr("The downloaded setup program failed verification and was not run.");
        case Failure::Stopped:
            return Tr("The download was stopped.");
        case Failure::ManifestUnavailable:  // the table above has their words
        case Failure::ManifestTooLarge:
        case Failure::ManifestUnsigned:
        case Failure::ManifestMalformed:
        case Failure::ManifestExpired:
        case Failure::ManifestWrongProduct:
        case Failure::ManifestOldVersion:
        case Failure::Other:
            break;
    }
    // Other and the Manifest cases end here, for example "The download failed (error -7)." for a
    // code of -7.
    return Format(Tr("The download failed (error {})."), {std::to_string(code)});
}

std::string CWebInstallerDlg::FailureExplanation(int32_t code, const std::string& detail) {
    // Manifest codes get the table's explanation before the switch is reached.
    if (const ManifestRefusal* refusal = RefusalOf(code)) {
        return Tr(refusal->explanation);
    }
    switch (FailureOf(code, detail)) {
        case Failure::NoNetwork:
            return Tr(
                "Check the internet connection, then choose Retry. What has been "
                "downloaded so far is kept.");
        case Failure::Stalled:
            return Tr(
                "The server accepted the connection but sent no data for a long time. "
                "Choose Retry to continue where the download stopped.");
        case Failure::NotFound:
            return Tr(
                "The server has no file at the address built into this installer. "
                "Get a current installer from the product's web site.");
        case Failure::ServerRefused:
            return Tr(
                "The server may be busy or under maintenance. Choose Retry, or try "
                "again later.");
        case Failure::WriteFailed:
            return Tr("Check that the disk has free space, then choose Retry.");
        case Failure::NotVerified:
            return Tr(
                "The file is not the setup program this installer was built for. "
                "Nothing was run.");
        case Failure::Stopped:
            return Tr("The download will continue where it stopped next time.");
        case Failure::ManifestUnavailable:  // the table above has their words
        case Failure::ManifestTooLarge:
        case Failure::ManifestUnsigned:
        case Failure::ManifestMalformed:
        case Failure::ManifestExpired:
        case Failure::ManifestWrongProduct:
        case Failure::ManifestOldVersion:
        case Failure::Other:
            break;
    }
    // For a code in no category, the user is pointed to the log and offered Retry.
    return Tr("The log has the details. Choose Retry to try once more.");
}

// The order of the checks matters. kTooManyRetries gets its own line before FailureOf would give
// it the network line. HTTP 404 and 500 get named lines. Any other HTTP status gives an empty
// line, which LogErrors skips. kHttpError, which stands for no answer, goes on to the network
// line.
std::string CWebInstallerDlg::ErrorLine(int32_t code, const std::string& path) {
    const std::string name = "Name: " + path;
    if (code == common::kTooManyRetries) {
        return name + ": Reach retry limit";
    }
    if (code == common::HttpStatusCode(404)) {
        return name + "Server Response: 404";
    }
    if (code == common::HttpStatusCode(500)) {
        return name + "Server Response: 500";
    }
    if (common::IsHttpStatusCode(code) && code != common::kHttpError) {
        return std::string();
    }
    // Manifest codes are checked only after the HTTP ones and take the table's log line.
    if (const ManifestRefusal* refusal = RefusalOf(code)) {
        return name + ": " + refusal->logLine;
    }
    // No detail is passed here, so a stall is logged with the same line as a lost network.
    switch (FailureOf(code)) {
        case Failure::NoNetwork:
        case Failure::Stalled:
            return name + ": No network or host not found";
        case Failure::NotFound:
            return name + ": File not found on the server";
        case Failure::ServerRefused:
            return name + ": Server refused the request";
        case Failure::WriteFailed:
            return name + ": Disk full or write failure";
        case Failure::NotVerified:
            return name + ": Verification failed";
        case Failure::Stopped:
            return name + ": Download stopped";
        case Failure::ManifestUnavailable:  // the table above has their words
        case Failure::ManifestTooLarge:
        case Failure::ManifestUnsigned:
        case Failure::ManifestMalformed:
        case Failure::ManifestExpired:
        case Failure::ManifestWrongProduct:
        case Failure::ManifestOldVersion:
        case Failure::Other:
            break;
    }
    // A code outside every category is logged with its number.
    return name + ": Error " + std::to_string(code);
}

}  // namespace webinstaller
