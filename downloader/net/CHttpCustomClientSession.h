#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "downloader/net/CChunkedDecoder.h"
#include "downloader/net/ResponseHead.h"

namespace downloader {

// Used by one thread only (a worker's or the probe's).
//
// An HTTP client session whose response body, unless it is chunked or
// expected empty, is read until the server closes the connection, whatever
// Content-Length says: the receive loop decides itself how many bytes it needs.
// A chunked body is read through CChunkedDecoder.
//
// The head is read by ReadFinalHead: interim answers (1xx other than 101)
// before the final one are skipped, at most kMaxInterimAnswers of them (a
// server that sends more makes receiveResponse throw, with GetInterimAnswers
// above the bound), each head must come whole within the time-out, and it
// must end in its blank line: a connection that closes before it makes
// receiveResponse throw (Poco::Net::MessageException), so that a cut head
// never passes for an answer with an empty body.
class CHttpCustomClientSession : public Poco::Net::HTTPClientSession {
  public:
    static constexpr int kMaxInterimAnswers = downloader::kMaxInterimAnswers;

    CHttpCustomClientSession() = default;
    // Connects through `socket` (unconnected), e.g. one a waker can end.
    explicit CHttpCustomClientSession(const Poco::Net::StreamSocket& socket);
    CHttpCustomClientSession(const std::string& host, Poco::UInt16 port);
    ~CHttpCustomClientSession() override;

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override;
    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override;

    // Bytes of the body: what the session still buffers, else one receive
    // from the socket; at least one byte, 0 only at the body's end. A plain
    // body ends where the server closes; a chunked one only at its last
    // chunk: a close before it throws Poco::Net::MessageException, bad framing
    // Poco::DataFormatException, each with what and where. Throws on errors.
    int ReadBody(char* buffer, std::streamsize length);
    // Whether SpliceBody can take the body's next bytes: a plain (not
    // chunked) body over a connection of the engine without TLS, none of
    // whose bytes the session buffers.
    bool CanSpliceBody();
    // ReadBody's bytes moved into a pipe instead
    // (CWakeableSocketImpl::SpliceTo, with its answers); only while
    // CanSpliceBody.
    int SpliceBody(int pipe, std::streamsize length, bool mayWait);
    // Interim answers skipped by the last receiveResponse.
    int GetInterimAnswers() const { return interimAnswers_; }

  private:
    std::unique_ptr<std::istream> responseStream_;
    // The decoder of the chunked body being read, else null.
    std::unique_ptr<CChunkedDecoder> chunked_;
    bool expectResponseBody_ = true;
    int interimAnswers_ = 0;
};

}  // namespace downloader
