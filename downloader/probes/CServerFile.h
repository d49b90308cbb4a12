#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

#include "downloader/net/CConnectionWaker.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

// Used by one thread at a time (the planning thread), except Wake, which
// any thread may call.
//
// The answers of a server about one remote file: size, range support, file
// name, final URL and the request headers that stay valid. Subclasses talk to
// the server in Open and fill the answers in.
class CServerFile {
  public:
    CServerFile(const std::string& url, const RequestHeaders& headers,
                Poco::SharedPtr<CConfig> config);
    virtual ~CServerFile();

    CServerFile(const CServerFile&) = delete;
    CServerFile& operator=(const CServerFile&) = delete;

    // Talks to the server once; 0 when size and range support are valid.
    virtual int32_t Open() = 0;
    std::string GetFileName() const;
    // -1 when not known.
    int64_t GetFileSize() const;
    int32_t GetStatus() const;
    bool IsRangeSupported() const;
    RequestHeaders GetHeaders() const;
    std::string GetUrl() const;
    // Why the last Open failed, for people: what happened, to which host and
    // port or URL (without password), and the reason; empty after a success.
    std::string GetErrorMessage() const;
    // What identifies this version of the file on the server: its ETag, else
    // its Last-Modified date; empty when the server named neither.
    std::string GetValidator() const;
    // Ends the probe's connections at once (a stop); Open then fails.
    void Wake() { waker_.Wake(); }
    // Every read and connect of the probe fails from then on (microseconds
    // since 1970, 0: none): the run's time limit.
    void SetDeadline(int64_t epochMicroseconds) { waker_.SetDeadline(epochMicroseconds); }
    bool IsPastDeadline() const { return waker_.IsPastDeadline(); }
    // While it probes, opens `count` connections to the server it reaches
    // for the workers that follow (CConnectionShelf). The default opens none:
    // a server that greets a new connection at once (FTP) leaves nothing a
    // worker could take.
    virtual void PrepareConnections(int /*count*/) {}
    // How long the server asked to wait before asking again (Retry-After),
    // milliseconds; negative when it did not.
    long GetRetryAfterMs() const { return retryAfterMs_; }

  protected:
    // Records message as the reason of the failure code, logs it and
    // returns code.
    int32_t Fail(int32_t code, const std::string& message);

    // Every connection of the probe is made through it.
    CConnectionWaker waker_;
    std::string fileName_;
    RequestHeaders headers_;
    bool rangeSupported_ = false;
    int64_t fileSize_ = -1;
    int32_t status_ = 0;
    std::string url_;
    Poco::SharedPtr<CConfig> config_;
    std::string errorMessage_;
    std::string validator_;
    long retryAfterMs_ = -1;
};

using ServerFilePtr = Poco::SharedPtr<CServerFile>;

}  // namespace downloader
