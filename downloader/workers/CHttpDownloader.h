#pragma once

#include <Poco/Net/HTTPResponse.h>

#include <cstdint>
#include <memory>
#include <string>

#include "downloader/net/CHttpCustomClientSession.h"
#include "downloader/net/CHttpRequestBuilder.h"
#include "downloader/workers/CGeneralDownloader.h"

namespace downloader {

// Everything but construction and destruction runs on the worker's thread.
//
// The connection worker for "http" and "https" URLs: every attempt asks for
// the segment's bytes from its resume point in pieces (byte ranges as large
// as the connection's speed asks, one after the other on one connection when
// the server keeps it open), and accepts only an answer that starts at the
// byte asked. A connection whose answer was read to its
// end and that the server keeps open (no "Connection: close") carries the
// request for the worker's next range; any other is closed. Shutdown order: CDownloader's
// (ShutdownThread in the destructor), then the session.
class CHttpDownloader : public CGeneralDownloader {
  public:
    CHttpDownloader();
    ~CHttpDownloader() override;

    common::CResult& Login(common::CResult& result) override;
    common::CResult& Close(common::CResult& result) override;
    common::CResult& OpenStream(common::CResult& result, std::istream*& stream,
                                int64_t offset) override;
    // A plain body straight from the connection into the buffer; a chunked
    // one through its decoder.
    int64_t ReadBody(std::istream& stream, char* buffer, int64_t length) override;
    // A plain body over a connection without TLS, once the session holds
    // none of its bytes: from the socket into the pipe.
    bool CanSpliceBody() override;
    int64_t SpliceBody(int pipe, int64_t length, bool mayWait) override;
    void EndStream() override;
    // The point Login's request asked from.
    int64_t AttemptStart(const CFileSegmentInfo& /*segment*/) const override {
        return resumePoint_;
    }
    int64_t AskedEnd() const override { return askedEnd_; }
    bool ContinueStream(common::CResult& result, std::istream*& stream, int64_t offset,
                        bool drained) override;

  private:
    // Sends the request for the segment's bytes from `from` (inside the
    // segment): a piece of them when ranged, on the kept connection when
    // `reuse`, else on a new one.
    common::CResult& SendRequest(common::CResult& result, int64_t from, bool reuse);
    // Checks that an answer carries the bytes from `offset` of the remote
    // file; records kRangeMismatch and logs when it does not. bodyLength
    // receives the length of the body those bytes make, -1 when unknown.
    bool CheckAnswerRange(common::CResult& result, const Poco::Net::HTTPResponse& response,
                          int64_t offset, int64_t& bodyLength);
    // Checks that the answer's Content-Length is one readable number that
    // agrees with bodyLength (when known); records kBadContentLength and logs
    // when it is not. Tells the receive loop where the body ends.
    bool CheckContentLength(common::CResult& result, const Poco::Net::HTTPResponse& response,
                            int64_t offset, int64_t bodyLength);
    // Size of the whole remote file as planned, -1 when not known.
    int64_t ExpectedTotalSize() const;
    // A new session for uri: plain or TLS, direct or through the proxy the
    // configuration names for it. Throws what making the socket throws.
    void MakeSession(const CHttpRequestBuilder& builder, const Poco::URI& uri);
    // The kept connection is open and the server has not closed it.
    bool PeerStillListening();

    // Worker's thread only.
    std::unique_ptr<CHttpCustomClientSession> session_;
    std::string url_;
    std::string partFile_;
    int64_t remoteBase_ = 0;
    int64_t length_ = 0;
    int64_t resumePoint_ = 0;
    // The end (inside the segment) the request being answered asked for; -1:
    // to the segment's end.
    int64_t askedEnd_ = -1;
    bool ranged_ = false;
    // The answer being read is chunked.
    bool chunked_ = false;
    // The file's validator recorded in the segment header (If-Range).
    std::string validator_;
    // The last answer allowed another request on its connection.
    bool keepAliveAnswer_ = false;
    // The session's connection may carry the next request (keep-alive).
    bool reusable_ = false;
};

}  // namespace downloader
