#include "downloader/net/CHttpCustomClientSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/NetException.h>

#include <algorithm>
#include <cstring>

#include "downloader/net/CWakeableSocketImpl.h"
#include "downloader/net/ResponseHead.h"

namespace downloader {

using Poco::Net::HTTPResponse;

namespace {

// A body read until the server closes the connection. Large reads go
// straight from the socket into the caller's buffer (the receive loop reads
// into its pooled 8 KiB write buffers), without a stream buffer in between:
// one receive call instead of two and no copy. Small reads use a buffer of
// its own.
class CBodyStreamBuf : public std::streambuf {
  public:
    explicit CBodyStreamBuf(CHttpCustomClientSession& session) : session_(session) {}

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const int n = session_.ReadBody(buffer_, sizeof buffer_);
        if (n <= 0) {
            return traits_type::eof();
        }
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* out, std::streamsize count) override {
        std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
        if (done > 0) {
            std::memcpy(out, gptr(), static_cast<size_t>(done));
            gbump(static_cast<int>(done));
        }
        while (done < count) {
            const int n = session_.ReadBody(out + done, count - done);
            if (n <= 0) {
                break;
            }
            done += n;
        }
        return done;
    }

  private:
    CHttpCustomClientSession& session_;
    char buffer_[4096];
};

class CBodyInputStream : public std::istream {
  public:
    explicit CBodyInputStream(CHttpCustomClientSession& session)
        : std::istream(nullptr), buffer_(session) {
        rdbuf(&buffer_);
    }

  private:
    CBodyStreamBuf buffer_;
};

}  // namespace

CHttpCustomClientSession::CHttpCustomClientSession(const std::string& host, Poco::UInt16 port)
    : HTTPClientSession(host, port) {}

CHttpCustomClientSession::CHttpCustomClientSession(const Poco::Net::StreamSocket& socket)
    : HTTPClientSession(socket) {}

CHttpCustomClientSession::~CHttpCustomClientSession() {
    // The body stream reads through this session; it goes first.
    responseStream_.reset();
}

std::ostream& CHttpCustomClientSession::sendRequest(Poco::Net::HTTPRequest& request) {
    responseStream_.reset();
    chunked_.reset();
    expectResponseBody_ = request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD;
    return HTTPClientSession::sendRequest(request);
}

std::istream& CHttpCustomClientSession::receiveResponse(HTTPResponse& response) {
    responseStream_.reset();
    chunked_.reset();
    try {
        ReadFinalHead(*this, response, interimAnswers_);
    } catch (Poco::Exception&) {
        close();
        throw;
    }

    const int status = response.getStatus();
    if (!expectResponseBody_ || status < 200 || status == HTTPResponse::HTTP_NO_CONTENT ||
        status == HTTPResponse::HTTP_NOT_MODIFIED) {
        responseStream_.reset(new Poco::Net::HTTPFixedLengthInputStream(*this, 0));
    } else {
        if (response.getChunkedTransferEncoding()) {
            chunked_.reset(new CChunkedDecoder);
        }
        responseStream_.reset(new CBodyInputStream(*this));
    }
    return *responseStream_;
}

bool CHttpCustomClientSession::CanSpliceBody() {
    return !chunked_ && buffered() == 0 &&
           dynamic_cast<CWakeableSocketImpl*>(socket().impl()) != nullptr;
}

int CHttpCustomClientSession::SpliceBody(int pipe, std::streamsize length, bool mayWait) {
    if (!CanSpliceBody()) {
        throw Poco::IllegalStateException("the body cannot be spliced now");
    }
    return static_cast<CWakeableSocketImpl*>(socket().impl())
        ->SpliceTo(pipe, static_cast<int>(length), mayWait);
}

int CHttpCustomClientSession::ReadBody(char* buffer, std::streamsize length) {
    if (!chunked_) {
        return read(buffer, length);
    }
    for (;;) {
        const int64_t wanted = chunked_->Wants(length);
        if (wanted == 0) {
            break;
        }
        const int n = read(buffer, static_cast<std::streamsize>(wanted));
        if (n <= 0) {
            chunked_->Finish();
            break;
        }
        const int64_t body = chunked_->Take(buffer, n);
        if (body > 0) {
            return static_cast<int>(body);
        }
    }
    // Every later call says the same.
    switch (chunked_->GetOutcome()) {
        case CChunkedDecoder::Outcome::Malformed:
            throw Poco::DataFormatException(chunked_->Failure());
        case CChunkedDecoder::Outcome::Cut:
            throw Poco::Net::MessageException(chunked_->Failure());
        default:
            return 0;  // complete (or nothing asked)
    }
}

}  // namespace downloader
