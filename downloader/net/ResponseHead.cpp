#include "downloader/net/ResponseHead.h"

#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/NetException.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>

#include "downloader/net/CTlsSocketImpl.h"
#include "downloader/net/CWakeableSocketImpl.h"

namespace downloader {
namespace {

// Passes on the bytes of one answer head, from the status line to the blank
// line that ends it, and nothing after it; notes whether that blank line
// came. The library's head parser takes a connection closed inside the head
// for its end.
class CHeadStreamBuf : public std::streambuf {
  public:
    explicit CHeadStreamBuf(std::function<int()> next) : next_(std::move(next)) {}

    bool Ended() const { return ended_; }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const int c = ended_ ? traits_type::eof() : next_();
        if (c == traits_type::eof()) {
            return traits_type::eof();
        }
        byte_ = traits_type::to_char_type(c);
        if (byte_ == '\n') {
            // A line of nothing but CR LF (or LF) after the status line.
            const bool blank = lineBytes_ == 0 || (lineBytes_ == 1 && lastByte_ == '\r');
            ended_ = blank && started_;
            started_ = started_ || !blank;
            lineBytes_ = 0;
        } else {
            ++lineBytes_;
        }
        lastByte_ = byte_;
        setg(&byte_, &byte_, &byte_ + 1);
        return traits_type::to_int_type(byte_);
    }

  private:
    std::function<int()> next_;
    char byte_ = 0;
    char lastByte_ = 0;
    int64_t lineBytes_ = 0;
    bool started_ = false;
    bool ended_ = false;
};

// One head, bounded as a whole by the session's time-out.
void ReadOneHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response,
                 CWakeableSocketImpl* socket) {
    response.clear();
    if (socket != nullptr) {
        socket->BeginStep("the answer's head", session.getTimeout().totalMicroseconds());
    }
    try {
        Poco::Net::HTTPHeaderInputStream lines(session);
        CHeadStreamBuf buffer([&lines] { return lines.get(); });
        std::istream head(&buffer);
        response.read(head);
        if (!buffer.Ended()) {
            throw Poco::Net::MessageException(
                "the connection closed inside the answer's head, before its blank line");
        }
    } catch (const Poco::Exception&) {
        if (socket != nullptr) {
            socket->EndStep();
        }
        // The stream says only that the head is unreadable; the socket's
        // failure (a time-out and its reason) is the session's.
        if (session.networkException() != nullptr) {
            session.networkException()->rethrow();
        }
        throw;
    }
    if (socket != nullptr) {
        socket->EndStep();
    }
}

}  // namespace

void ReadFinalHead(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPResponse& response,
                   int& interim) {
    interim = 0;
    session.flushRequest();
    if (session.networkException() != nullptr) {
        session.networkException()->rethrow();
    }
    CWakeableSocketImpl* socket = CTlsSocketImpl::PlainOf(session.socket().impl());
    for (;;) {
        ReadOneHead(session, response, socket);
        const int status = response.getStatus();
        if (status < 100 || status > 199 ||
            status == Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS) {
            return;
        }
        if (++interim > kMaxInterimAnswers) {
            throw Poco::Net::MessageException("more than " + std::to_string(kMaxInterimAnswers) +
                                              " interim (1xx) answers to one request");
        }
    }
}

}  // namespace downloader
