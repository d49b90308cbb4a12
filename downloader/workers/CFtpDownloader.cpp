#include "downloader/workers/CFtpDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/URI.h>

#include "common/ResultCodes.h"
#include "downloader/net/CFtpLoginShelf.h"
#include "downloader/net/ConnectFailure.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/FtpControlConnection.h"
#include "downloader/net/Schemes.h"
#include "downloader/net/UrlSafety.h"

namespace downloader {
namespace {

// The reply by which a server accepts REST.
constexpr int kRestartAccepted = 350;
// Replies to a transfer whose data connection the client closed.
constexpr int kTransferAborted = 426;
constexpr int kLocalError = 451;
// How long the end of a transfer's answer is waited for.
constexpr Poco::Timespan::TimeDiff kEndReplyMicros = 2 * 1000 * 1000;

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
    const Poco::SharedPtr<CConfig> config = info.GetConfig();
    const FtpCredentials credentials = FtpCredentialsFromUrl(url, config->GetFtpAnonymousEmail());
    const std::string key = CFtpLoginShelf::KeyOf(uri.getHost(), port, credentials.user);
    // The last range's login still serves when it was to the same server as
    // the same user: no new connection, no new login.
    if (session_ && !keptKey_.empty() && keptKey_ == key) {
        keptKey_.clear();
        return result;
    }
    keptKey_.clear();
    DropSession();
    try {
        session_ = OpenFtpSession(
            uri.getHost(), port,
            Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(config->GetTimeout()) * 1000),
            GetWaker());
    } catch (const Poco::Exception& e) {
        // Retried like any connection that cannot be set up (not a reply too long).
        RecordAndLog(result, ConnectFailureCode(e, common::kLoginException),
                     NetworkFailure(uri.getHost(), port, e));
        return result;
    }

    shelfKey_ = key;
    try {
        session_->login(credentials.user, credentials.password);
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, false);
    } catch (const FtpReplyTooLongException& e) {
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, true);
        session_.reset();
        RecordAndLog(result, common::kFtpReplyTooLong, NetworkFailure(uri.getHost(), port, e));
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
    // Not reported: the download's end, which follows, tells the state.
    if (GetState() != DownloadState::Completed) {
        SetState(DownloadState::Stopped, false);
    }
    return result;
}

common::CResult& CFtpDownloader::OpenStream(common::CResult& result, std::istream*& stream,
                                            int64_t offset) {
    try {
        return StartTransfer(result, stream, offset);
    } catch (const FtpReplyTooLongException& e) {
        // Not retried: the same server would send the same.
        const Poco::URI uri(GetProgress()->GetInfo().GetUrl());
        RecordAndLog(result, common::kFtpReplyTooLong,
                     NetworkFailure(uri.getHost(), uri.getPort(), e));
        return result;
    }
}

common::CResult& CFtpDownloader::StartTransfer(common::CResult& result, std::istream*& stream,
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

bool CFtpDownloader::FinishTransfer() {
    // The data connection is closed here; the server answers the end of the
    // transfer on the control connection: 226 when it had sent everything,
    // 426 or 451 when the close cut it. Either way the session is ready for
    // the next command. The wait for that answer is short: a server that
    // does not give it costs a new login, not a stalled worker.
    const Poco::Timespan saved = session_->getTimeout();
    bool ready = false;
    try {
        session_->setTimeout(Poco::Timespan(kEndReplyMicros));
        session_->endDownload();
        ready = true;
    } catch (const Poco::Net::FTPException& e) {
        ready = e.code() == kTransferAborted || e.code() == kLocalError;
    } catch (const Poco::Exception&) {
        ready = false;
    }
    try {
        session_->setTimeout(saved);
    } catch (const Poco::Exception&) {
        ready = false;
    }
    return ready;
}

void CFtpDownloader::EndStream() {
    // A transfer ended: every worker had its time to log in, so the probe's
    // session is not kept any longer (fewer workers than connections may
    // have come).
    if (!shelfKey_.empty()) {
        CFtpLoginShelf::Instance().LoggedIn(shelfKey_, true);
    }
    // A range that came whole keeps its login for the worker's next range.
    if (session_ && GetState() == DownloadState::Completed && FinishTransfer()) {
        keptKey_ = shelfKey_;
        return;
    }
    keptKey_.clear();
    DropSession();
}

}  // namespace downloader
