#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "downloader/probes/ResponseHead.h"

namespace downloader {

// Used by one worker's thread only.
//
// An HTTP client session whose response body, unless it is chunked or
// expected empty, is read until the server closes the connection, whatever
// Content-Length says: the receive loop decides itself how many bytes it needs.
//
// The head is read by ReadFinalHead: interim answers (1xx other than 101)
// before the final one are skipped, at most kMaxInterimAnswers of them (a
// server that sends more makes receiveResponse throw, with GetInterimAnswers
// above the bound), and each head must come whole within the time-out.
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
    // from the socket. 0 when the server has closed; throws on errors.
    int ReadBody(char* buffer, std::streamsize length) { return read(buffer, length); }
    // Interim answers skipped by the last receiveResponse.
    int GetInterimAnswers() const { return interimAnswers_; }

  private:
    std::unique_ptr<std::istream> responseStream_;
    bool expectResponseBody_ = true;
    int interimAnswers_ = 0;
};

}  // namespace downloader
