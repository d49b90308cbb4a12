#include "downloader/workers/CFtpDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/URI.h>

#include "common/ResultCodes.h"
#include "downloader/probes/CFtpLoginShelf.h"
#include "downloader/probes/FailureText.h"
#include "downloader/probes/FtpControlConnection.h"
#include "downloader/probes/Schemes.h"
#include "downloader/probes/UrlSafety.h"

namespace downloader {
namespace {

// The reply by which a server accepts REST.
constexpr int kRestartAccepted = 350;

void RecordAndLog(common::CResult& result, int32_t code, const std::string& message) {
    result.AddError(code, message);
    Poco::Logger::root().error(message);
}

}  // namespace

CFtpDownloader::CFtpDownloader() = default;

CFtpDownloader::~CFtpDownloader() {
    ShutdownThread();
    DropSession();
}

void CFtpDownloader::DropSession() {
    if (!session_) {
        return;
    }
    try {
        session_->close();
    } catch (const Poco::Exception&) {
        // The connection is gone already; nothing left to end.
    }
    session_.reset();
}

common::CResult& CFtpDownloader::Login(common::CResult& result) {
    result.SetName("CFtpDownloader::LoginImpl");
    const CInfo& info = GetProgress()->GetInfo();
    const std::string url = info.GetUrl();
    const Poco::URI uri(url);
    if (HasUnsafeCharacters(uri)) {
        // Such a path or login would smuggle commands into the control connection.
        RecordAndLog(result, common::kUnsafeUrl,
                     "Refused FTP URL with control characters: " + MaskUrl(url));
        return result;
    }
    const Poco::UInt16 port =
        uri.getSpecifiedPort() == 0 ? DefaultPort(Protocol::Ftp) : uri.getSpecifiedPort();
    DropSession();
    const Poco::SharedPtr<CConfig> config = info.GetConfig();
    try {
        session_ = OpenFtpSession(
            uri.getHost(), port,
            Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(config->GetTimeout()) * 1000),
            GetWaker());
    } catch (const Poco::Exception& e) {
        // Retried like any connection that cannot be set up.
        RecordAndLog(result, common::kLoginException, NetworkFailure(uri.getHost(), port, e));
        return result;
    }

    const FtpCredentials credentials = FtpCredentialsFromUrl(url, config->GetFtpAnonymousEmail());
    shelfKey_ = CFtpLoginShelf::KeyOf(uri.getHost(), port, credentials.user);
    try {
        session_->login(credentials.user, credentials.password);
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, false);
    } catch (const Poco::Exception& e) {
        // The probe's session may be what the server's limit counts.
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, true);
        session_.reset();
        RecordAndLog(result, common::kLoginFailed,
                     "FTP login refused by " + uri.getHost() + ":" + std::to_string(port) + ": " +
                         ReasonOf(e));
    }
    return result;
}

common::CResult& CFtpDownloader::Close(common::CResult& result) {
    if (GetState() != DownloadState::Completed) {
        SetState(DownloadState::Stopped, true);
    }
    return result;
}

common::CResult& CFtpDownloader::OpenStream(common::CResult& result, std::istream*& stream,
                                            int64_t offset) {
    const CInfo& info = GetProgress()->GetInfo();
    const std::string offsetText = std::to_string(offset);
    if (info.GetSegment()->IsResumeSupported()) {
        std::string reply;
        const int status = session_->sendCommand("REST", offsetText, reply);
        if (status != kRestartAccepted && offset != 0) {
            // The server would send the file from its first byte.
            RecordAndLog(result, common::kRangeMismatch,
                         "Range mismatch: " + MaskUrl(info.GetUrl()) + " refused REST " +
                             offsetText + " with " + std::to_string(status) + " " + reply);
            return result;
        }
    }
    const Poco::URI uri(info.GetUrl());
    stream = &session_->beginDownload(uri.getPath());
    return result;
}

int64_t CFtpDownloader::ReadBody(std::istream& stream, char* buffer, int64_t length) {
    auto* data = dynamic_cast<Poco::Net::SocketStreamBuf*>(stream.rdbuf());
    if (data == nullptr || data->socketImpl() == nullptr) {
        return CGeneralDownloader::ReadBody(stream, buffer, length);
    }
    // Nothing was read through the stream, so its buffer holds nothing.
    const int chunk = length > (1 << 30) ? (1 << 30) : static_cast<int>(length);
    return data->socketImpl()->receiveBytes(buffer, chunk, 0);
}

void CFtpDownloader::EndStream() {
    // A transfer ended: every worker had its time to log in, so the probe's
    // session is not kept any longer (fewer workers than connections may
    // have come).
    if (!shelfKey_.empty()) {
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, true);
    }
    DropSession();
}

}  // namespace downloader
