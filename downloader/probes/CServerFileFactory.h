#pragma once

#include <Poco/SharedPtr.h>

#include <string>

#include "downloader/probes/CServerFile.h"
#include "downloader/types/CConfig.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

// All methods are safe to call from any thread; only Instance locks.
//
// Creates the probe that fits a URL's protocol (ProtocolOf): HTTP or FTP.
class CServerFileFactory {
  public:
    ~CServerFileFactory() = default;

    // The one factory of the process, created on first use.
    static Poco::SharedPtr<CServerFileFactory> Instance();

    // An HTTP or FTP probe, or an empty pointer for any other scheme and for
    // a URL that is not a valid URI. The scheme's case does not matter.
    Poco::SharedPtr<CServerFile> Create(const std::string& url, const RequestHeaders& headers,
                                        Poco::SharedPtr<CConfig> config);
};

}  // namespace downloader
