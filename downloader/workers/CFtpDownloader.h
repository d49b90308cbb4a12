#pragma once

#include <Poco/Net/FTPClientSession.h>

#include <cstdint>
#include <memory>
#include <string>

#include "downloader/workers/CGeneralDownloader.h"

namespace downloader {

// Everything but construction and destruction runs on the worker's thread.
//
// The connection worker for "ftp" URLs: logs in with the URL's credentials
// (or anonymously), restarts the retrieval at the resume point with REST and
// accepts the transfer only when the server agreed to that restart. After a
// range that came whole it ends the transfer on the control connection and
// keeps the login for its next range on the same server. Shutdown
// order: CDownloader's (ShutdownThread in the destructor), then the session
// is closed and deleted.
class CFtpDownloader : public CGeneralDownloader {
  public:
    CFtpDownloader();
    ~CFtpDownloader() override;

    common::CResult& Login(common::CResult& result) override;
    common::CResult& Close(common::CResult& result) override;
    common::CResult& OpenStream(common::CResult& result, std::istream*& stream,
                                int64_t offset) override;
    // Straight from the data connection into the buffer (the library's data
    // stream reads in steps of 1 KiB).
    int64_t ReadBody(std::istream& stream, char* buffer, int64_t length) override;
    void EndStream() override;

  private:
    // REST (when the segment resumes) and RETR; the data stream in stream.
    common::CResult& StartTransfer(common::CResult& result, std::istream*& stream, int64_t offset);
    void DropSession();
    // Ends the transfer on the control connection; true when the session
    // can carry the next one.
    bool FinishTransfer();

    // Worker's thread only.
    std::unique_ptr<Poco::Net::FTPClientSession> session_;
    // The server and user of the last login (CFtpLoginShelf's key).
    std::string shelfKey_;
    // Set when the session stays logged in for the next range: its key.
    std::string keptKey_;
};

}  // namespace downloader
