#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace downloader {

// Used by one worker's thread only.
//
// An HTTP client session whose response body, unless it is chunked or
// expected empty, is read until the server closes the connection, whatever
// Content-Length says: the receive loop decides itself how many bytes it needs.
class CHttpCustomClientSession : public Poco::Net::HTTPClientSession {
  public:
    CHttpCustomClientSession() = default;
    CHttpCustomClientSession(const std::string& host, Poco::UInt16 port);
    ~CHttpCustomClientSession() override;

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override;
    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override;

    // Bytes of the body: what the session still buffers, else one receive
    // from the socket. 0 when the server has closed; throws on errors.
    int ReadBody(char* buffer, std::streamsize length) { return read(buffer, length); }

  private:
    std::unique_ptr<std::istream> responseStream_;
    bool expectResponseBody_ = true;
};

}  // namespace downloader
