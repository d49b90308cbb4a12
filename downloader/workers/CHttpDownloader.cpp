#include "downloader/workers/CHttpDownloader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "downloader/net/CHttpRequestBuilder.h"
#include "downloader/net/CWakeableSocketImpl.h"
#include "downloader/net/ConnectFailure.h"
#include "downloader/net/ContentLength.h"
#include "downloader/net/ContentRange.h"
#include "downloader/net/FailureText.h"
#include "downloader/net/UrlSafety.h"
#include "downloader/types/CRetryPolicy.h"

namespace downloader {
namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

void RecordAndLog(common::CResult& result, int32_t code, const std::string& message) {
    result.AddError(code, message);
    Poco::Logger::root().error(message);
}

}  // namespace

CHttpDownloader::CHttpDownloader() = default;

CHttpDownloader::~CHttpDownloader() {
    ShutdownThread();
}

int64_t CHttpDownloader::ExpectedTotalSize() const {
    const SegmentPtr segment = GetProgress()->GetInfo().GetSegment();
    const boost::shared_ptr<CFileSegmentHeader> owner = segment->GetOwner();
    return owner && owner->GetFileSize() > 0 ? owner->GetFileSize() : -1;
}

common::CResult& CHttpDownloader::Login(common::CResult& result) {
    const CInfo& info = GetProgress()->GetInfo();
    const SegmentPtr segment = info.GetSegment();
    // A connection kept from the last range serves only the same source.
    const bool sameSource = url_ == info.GetUrl();
    url_ = info.GetUrl();
    partFile_ = segment ? segment->GetTargetPath() : std::string();
    remoteBase_ = segment ? segment->GetStart() : -1;
    length_ = segment ? segment->GetEnd() - segment->GetStart() : 0;
    ranged_ = segment && segment->IsResumeSupported();
    const auto owner = segment ? segment->GetOwner() : nullptr;
    validator_ = info.HasSourceValidator() ? info.GetSourceValidator()
                 : owner                   ? owner->GetValidator()
                                           : std::string();
    resumePoint_ = 0;

    // The connection of the last range carries this request too when the
    // server kept it open; else a new one.
    const bool reuse = reusable_ && sameSource && session_ && PeerStillListening();
    reusable_ = false;
    if (!reuse) {
        session_.reset(new CHttpCustomClientSession(GetWaker().NewSocket()));
    }

    if (url_.empty()) {
        RecordAndLog(result, common::kMissingJobData, "Failed to get download Url from INFO");
        return result;
    }
    if (partFile_.empty()) {
        RecordAndLog(result, common::kMissingJobData, "Failed to get Part File Name from FilePart");
        return result;
    }
    if (remoteBase_ < 0) {
        RecordAndLog(result, common::kMissingJobData, "Failed to get Start Offset from FilePart");
        return result;
    }

    result.Assign(segment->CheckComplete());
    if (result.GetCode() == 0) {
        SetState(DownloadState::Completed, false);
        return result;
    }
    if (result.GetCode() < 0) {
        return result;
    }

    resumePoint_ = ResumePoint(*segment);
    return SendRequest(result, resumePoint_, reuse);
}

common::CResult& CHttpDownloader::SendRequest(common::CResult& result, int64_t from, bool reuse) {
    const CInfo& info = GetProgress()->GetInfo();
    const Poco::SharedPtr<CConfig> config = info.GetConfig();
    const CHttpRequestBuilder builder(config);
    const std::string method = CHttpRequestBuilder::MethodOf(
        config->GetDownloaderConfig()->GetMethod(), HTTPRequest::HTTP_GET);

    std::string requestUrl = url_;
    if (config->GetDecorateUrl()) {
        requestUrl = DecorateRequestUrl(requestUrl);
    }
    const Poco::URI uri(requestUrl);
    if (uri.getHost().empty()) {
        RecordAndLog(result, common::kHostNotFound, "Url's host not found");
        return result;
    }
    if (uri.getScheme().empty()) {
        RecordAndLog(result, common::kSchemeNotFound, "Url's scheme not found");
        return result;
    }

    // The probe left in the map's Cookie entry what applies to this URL:
    // the client's cookies within their domain and the ones servers set.
    CHttpRequestBuilder::Ask ask;
    ask.method = method;
    for (const auto& header : info.GetHeaders()) {
        if (Poco::icompare(header.first, "Cookie") == 0) {
            ask.cookies = header.second;
        }
    }
    askedEnd_ = -1;
    if (ranged_ && method != HTTPRequest::HTTP_POST) {
        // A piece of the range, as far as the task allows: the rest stays
        // free for another connection to take over.
        askedEnd_ = length_ > 0 ? ClaimPiece(from, length_) : -1;
        if (askedEnd_ >= 0 && askedEnd_ <= from) {
            // Another connection took the rest of the range over meanwhile.
            result.AddError(common::kRangeMismatch, "nothing of the range is left to ask for");
            return result;
        }
        ask.range = CHttpRequestBuilder::RangeOf(remoteBase_ + from,
                                                 askedEnd_ > 0 ? remoteBase_ + askedEnd_ - 1 : -1);
        // Bytes of another version of the file must not join the ones on disk:
        // with If-Range a changed file comes back as a whole (200), which is
        // refused below.
        if (CHttpRequestBuilder::IsStrongValidator(validator_)) {
            ask.ifRange = validator_;
        }
    }
    HTTPRequest request;
    builder.Build(request, requestUrl, info.GetHeaders(), ask);

    try {
        if (!reuse) {
            // The host of a connected session cannot change; it is the job's.
            MakeSession(builder, uri);
        }
        session_->setKeepAlive(true);
        builder.Send(*session_, request, config->GetDownloaderConfig()->GetBody());
        NoteRequestSent();
        if (!session_->connected()) {
            RecordAndLog(
                result, common::kConnectFailed,
                "cannot connect to " + uri.getHost() + ":" + std::to_string(uri.getPort()));
        }
    } catch (const Poco::Exception& e) {
        RecordAndLog(result, ConnectFailureCode(e, common::kNetworkException),
                     NetworkFailure(uri.getHost(), uri.getPort(), e));
    }
    return result;
}

bool CHttpDownloader::ContinueStream(common::CResult& result, std::istream*& stream, int64_t offset,
                                     bool drained) {
    // The next piece goes on this connection when the server keeps it open
    // and nothing of the last answer is left on it; else on a new one.
    const bool reuse = drained && keepAliveAnswer_ && !chunked_ && PeerStillListening();
    if (!reuse) {
        try {
            session_->socket().close();
        } catch (const Poco::Exception&) {
            // already closed
        }
    }
    SendRequest(result, offset - remoteBase_, reuse);
    if (result.GetCode() < 0) {
        return false;
    }
    result = common::CResult();
    stream = nullptr;
    OpenStream(result, stream, offset);
    return result.GetCode() >= 0 && stream != nullptr;
}

void CHttpDownloader::MakeSession(const CHttpRequestBuilder& builder, const Poco::URI& uri) {
    session_.reset(new CHttpCustomClientSession(builder.NewSocket(GetWaker(), uri, true)));
    builder.Configure(*session_, uri);
}

common::CResult& CHttpDownloader::Close(common::CResult& result) {
    return result;
}

bool CHttpDownloader::CheckAnswerRange(common::CResult& result, const HTTPResponse& response,
                                       int64_t offset, int64_t& bodyLength) {
    std::string problem;
    const int status = response.getStatus();
    bodyLength = -1;
    if (status == HTTPResponse::HTTP_OK) {
        bodyLength = ExpectedTotalSize();
        if (offset != 0) {
            problem = "status 200 sends the file from byte 0";
        } else if (ranged_ && CHttpRequestBuilder::IsStrongValidator(validator_)) {
            problem = "status 200 to If-Range: the file changed on the server";
        }
    } else {
        ContentRange range;
        const std::string contentRange = response.get("Content-Range", "");
        const int64_t expectedTotal = ExpectedTotalSize();
        if (!ParseContentRange(contentRange, range)) {
            problem = "unreadable Content-Range \"" + contentRange + "\"";
        } else if (range.first != offset) {
            problem = "Content-Range \"" + contentRange + "\" starts at another byte";
        } else if (expectedTotal >= 0 && range.total != expectedTotal) {
            problem = "Content-Range \"" + contentRange + "\" reports another size than " +
                      std::to_string(expectedTotal);
        } else {
            bodyLength = range.last - range.first + 1;
        }
    }
    if (problem.empty()) {
        return true;
    }
    RecordAndLog(result, common::kRangeMismatch,
                 "Range mismatch: asked " + MaskUrl(url_) + " for bytes from " +
                     std::to_string(offset) + ", " + problem);
    return false;
}

bool CHttpDownloader::CheckContentLength(common::CResult& result, const HTTPResponse& response,
                                         int64_t offset, int64_t bodyLength) {
    int64_t announced = -1;
    const ContentLength kind = ReadContentLength(response, announced);
    std::string problem = FramingProblem(response);
    if (!problem.empty()) {
        // Checked first: a length beside a chunked body never bounds it.
    } else if (kind == ContentLength::Invalid) {
        problem = "unreadable or conflicting Content-Length \"" +
                  response.get("Content-Length", "") + "\"";
    } else if (kind == ContentLength::Valid && bodyLength >= 0 && announced != bodyLength) {
        problem = "Content-Length " + std::to_string(announced) + " where " +
                  std::to_string(bodyLength) + " bytes were expected";
    }
    if (problem.empty()) {
        // Without a known size the announced length is where the body ends:
        // a connection closed before it is a short read, not the end.
        SetAnnouncedLength(kind == ContentLength::Valid ? announced : -1);
        return true;
    }
    RecordAndLog(result, common::kBadContentLength,
                 "Bad answer from " + MaskUrl(url_) + " for bytes from " + std::to_string(offset) +
                     ": " + problem);
    return false;
}

common::CResult& CHttpDownloader::OpenStream(common::CResult& result, std::istream*& stream,
                                             int64_t offset) {
    HTTPResponse response;
    try {
        stream = &session_->receiveResponse(response);
        NoteAnswerBegun();
        chunked_ = response.getChunkedTransferEncoding();
        Poco::Logger& log = Poco::Logger::root();
        if (log.debug()) {
            log.debug("CHttpDownloader recevie response: " + std::to_string(response.getStatus()));
            CHttpRequestBuilder::LogHeaders(response);
        }
        const int status = response.getStatus();
        keepAliveAnswer_ = response.getKeepAlive();
        if (status == HTTPResponse::HTTP_OK || status == HTTPResponse::HTTP_PARTIAL_CONTENT) {
            int64_t bodyLength = -1;
            if (CheckAnswerRange(result, response, offset, bodyLength) &&
                CheckContentLength(result, response, offset, bodyLength)) {
                result.AddError(common::kSuccess, "Success");
            } else {
                // Nothing of this answer is read; the next attempt starts afresh.
                stream = nullptr;
                session_.reset(new CHttpCustomClientSession(GetWaker().NewSocket()));
            }
        } else {
            SetRetryAfter(
                CRetryPolicy::ParseRetryAfter(response.get("Retry-After", ""), Poco::Timestamp()));
            RecordAndLog(result, common::HttpStatusCode(status),
                         HttpStatusFailure(status, response.getReason(), url_));
        }
    } catch (const Poco::Exception& e) {
        if (session_->GetInterimAnswers() > CHttpCustomClientSession::kMaxInterimAnswers) {
            RecordAndLog(result, common::kTooManyInterimAnswers,
                         "More than " +
                             std::to_string(CHttpCustomClientSession::kMaxInterimAnswers) +
                             " interim (1xx) answers to one request");
            session_.reset(new CHttpCustomClientSession(GetWaker().NewSocket()));
            return result;
        }
        const Poco::URI uri(url_);
        const std::string failure = NetworkFailure(uri.getHost(), uri.getPort(), e);
        // A head cut or unreadable is no answer: its status means nothing.
        const int32_t code = dynamic_cast<const Poco::Net::MessageException*>(&e) != nullptr
                                 ? common::kConnectionBroken
                                 : common::HttpStatusCode(response.getStatus());
        if (AnswerCut()) {
            // Another connection took this answer over and ended ours.
            result.AddError(code, failure);
            Poco::Logger::root().debug(failure + " (the answer was taken over)");
        } else {
            RecordAndLog(result, code, failure);
        }
        session_.reset(new CHttpCustomClientSession(GetWaker().NewSocket()));
    }
    return result;
}

int64_t CHttpDownloader::ReadBody(std::istream& /*stream*/, char* buffer, int64_t length) {
    return session_->ReadBody(buffer, static_cast<std::streamsize>(length));
}

bool CHttpDownloader::CanSpliceBody() {
    return session_ && session_->CanSpliceBody();
}

int64_t CHttpDownloader::SpliceBody(int pipe, int64_t length, bool mayWait) {
    const int n = session_->SpliceBody(pipe, static_cast<std::streamsize>(length), mayWait);
    return n == CWakeableSocketImpl::kPipeFull || n == CWakeableSocketImpl::kWouldWait
               ? kSubmitFirst
               : n;
}

bool CHttpDownloader::PeerStillListening() {
    try {
        // Nothing may be waiting on an idle connection: readable means the
        // server closed it (or sent what nobody asked for).
        return session_->connected() &&
               !session_->socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ);
    } catch (const Poco::Exception&) {
        return false;
    }
}

void CHttpDownloader::EndStream() {
    // A body read to its end on a connection the server keeps open: the next
    // range is asked on it.
    if (session_ && StreamDrained() && keepAliveAnswer_ && GetState() == DownloadState::Completed) {
        reusable_ = true;
        return;
    }
    reusable_ = false;
    if (session_) {
        try {
            session_->socket().close();
        } catch (const Poco::Exception&) {
            // already closed
        }
    }
}

}  // namespace downloader
