/*
 * Probes ftp URLs. Open wraps Probe, which refuses unsafe URLs, connects with the configured
 * timeout, logs in and asks SIZE and then REST. It finally parks the logged-in session on
 * CFtpLoginShelf. Any Poco exception thrown by Probe becomes a failure code in Open. That failure
 * carries a network account when the URL parses, else the URL and the reason.
 */
#include "downloader/probes/CFtpServerFile.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/URI.h>

#include <utility>
#include <vector>

#include "common/ResultCodes.h"
#include "downloader/net/CFtpLoginShelf.h"
#include "downloader/net/ConnectFailure.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/FtpControlConnection.h"
#include "downloader/net/UrlSafety.h"

namespace downloader {
namespace {

// The reply by which a server accepts REST.
constexpr int kRestartAccepted = 350;
// The replies to SIZE: the size ("213 <digits>"), no such file.
constexpr int kFileStatus = 213;
constexpr int kFileUnavailable = 550;

// GetTimeout is read as milliseconds, since Timespan counts microseconds: 30000 becomes 30,000,000
// microseconds, 30 seconds.
Poco::Timespan TimeoutOf(const CConfig& config) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(config.GetTimeout()) * 1000);
}

bool HasUserInfo(const std::string& url) {
    static const Poco::RegularExpression kUserInfo("^ftp://(.*?)@.*",
                                                   Poco::RegularExpression::RE_CASELESS);
    return kUserInfo.match(url);
}

}  // namespace

CFtpServerFile::CFtpServerFile(const std::string& url, const RequestHeaders& headers,
                               Poco::SharedPtr<CConfig> config)
    : CServerFile(url, headers, std::move(config)),
      user_(config_->GetFtpUser()),
      password_(config_->GetFtpPassword()) {
    // Only these fields take the URL's pair. Probe's login reads the credentials from the URL text
    // again.
    if (HasUserInfo(url)) {
        const FtpCredentials credentials = FtpCredentialsFromUrl(url, std::string());
        user_ = credentials.user;
        password_ = credentials.password;
    }
}

int32_t CFtpServerFile::Open() {
    errorMessage_.clear();
    try {
        return Probe(url_);
    } catch (const Poco::Exception& e) {
        // Parsing the URL may itself throw. In that case the inner catch reports kHttpError with
        // the masked URL and the first exception's reason.
        try {
            const Poco::URI uri(url_);
            return Fail(ConnectFailureCode(e, common::kHttpError),
                        NetworkFailure(uri.getHost(), uri.getPort(), e));
        } catch (const Poco::Exception&) {
            return Fail(common::kHttpError,
                        "FTP request to " + PrintableUrl(url_) + " failed: " + ReasonOf(e));
        }
    }
}

int32_t CFtpServerFile::Probe(const std::string& url) {
    const Poco::URI uri(url);
    // Checked before any connection, so no such text is ever sent on the control connection.
    if (ContainsControlCharacter(url) || HasUnsafeCharacters(uri)) {
        return Fail(common::kUnsafeUrl,
                    "URL with control characters refused: " + PrintableUrl(url));
    }
    std::unique_ptr<Poco::Net::FTPClientSession> connection =
        OpenFtpSession(uri.getHost(), uri.getPort(), TimeoutOf(*config_), waker_);
    Poco::Net::FTPClientSession& session = *connection;
    const FtpCredentials credentials = FtpCredentialsFromUrl(url, config_->GetFtpAnonymousEmail());
    try {
        session.login(credentials.user, credentials.password);
    } catch (const FtpReplyTooLongException&) {
        throw;  // not a refusal: Open says what the server sent
    } catch (const Poco::Exception& e) {
        return Fail(common::kLoginFailed, "FTP login refused by " + uri.getHost() + ":" +
                                              std::to_string(uri.getPort()) + ": " + ReasonOf(e));
    }

    // The reply's code decides, never digits found in its text ("213 5500").
    std::string reply;
    const int sizeStatus = session.sendCommand("SIZE", uri.getPath(), reply);
    // 550 ends the probe as not found, with size -1 and no name set.
    if (sizeStatus == kFileUnavailable) {
        fileSize_ = -1;
        return Fail(common::kFtpFileNotFound,
                    "FTP file not found: " + PrintableUrl(url) + ": " + ServerWords(reply));
    }
    // The whole reply must be "213 " and digits. Any other answer sets neither size nor name, yet
    // the probe still goes on to REST and returns success.
    static const Poco::RegularExpression kSize("^213 ([0-9]+)$");
    std::vector<std::string> groups;
    Poco::Int64 size = -1;
    if (sizeStatus == kFileStatus && kSize.split(reply, groups) >= 2 &&
        Poco::NumberParser::tryParse64(groups[1], size)) {
        fileSize_ = size;
        NameFromUrl(url);
    }

    // Accepted is 350, whatever the words after it (some servers name the
    // RETRIEVE command that would use the restart).
    rangeSupported_ = session.sendCommand("REST", "1", reply) == kRestartAccepted;
    // Logged out only once the workers have logged in (see CFtpLoginShelf).
    CFtpLoginShelf::Instance().Park(
        CFtpLoginShelf::KeyOf(uri.getHost(), uri.getPort(), credentials.user),
        std::move(connection), config_->GetConnectionCount());
    return common::kSuccess;
}

int32_t CFtpServerFile::NameFromUrl(const std::string& url) {
    std::string name = Poco::Path(url, Poco::Path::PATH_WINDOWS).getFileName();
    // Everything from the first "?" is cut: a last component "a.iso?x=1" gives "a.iso".
    name = name.substr(0, name.find('?'));
    fileName_ = name.empty() ? "Unknown" : name;
    return common::kSuccess;
}

}  // namespace downloader
