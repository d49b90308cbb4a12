#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

#include "downloader/probes/CServerFile.h"

namespace downloader {

// Used by one thread at a time (the planning thread); takes no lock.
//
// The probe of "ftp" URLs. Open logs in (with the URL's user and password,
// or anonymously), asks SIZE for the size and REST 1 for restart support. A URL whose path, user or
// password holds a control character is refused before anything is sent, since the text would
// become a command on the control connection. A probe that found the file leaves its session logged
// in until the workers are (CFtpLoginShelf).
class CFtpServerFile : public CServerFile {
  public:
    CFtpServerFile(const std::string& url, const RequestHeaders& headers,
                   Poco::SharedPtr<CConfig> config);

    int32_t Open() override;

    // The URL's last path component up to "?"; "Unknown" when empty.
    // Always 0.
    int32_t NameFromUrl(const std::string& url);

  protected:
    int32_t Probe(const std::string& url);

    // FtpUser and FtpPassword, replaced by the URL's when it carries them.
    // The login itself takes its credentials from the URL text.
    std::string user_;
    std::string password_;
};

}  // namespace downloader
