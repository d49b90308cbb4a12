#pragma once

#include <string>

#include "downloader/workers/CDownloader.h"

namespace downloader {

// The worker for a task's URL, its thread not started: the same decision as
// the probe factory's (ProtocolOf, the scheme's case does not matter), so
// "HTTP://" gets the HTTP worker and "ftp://" the FTP worker; any other
// scheme, the empty URL and text that is not a URI get an empty pointer.
DownloaderPtr CreateDownloader(const std::string& url);

}  // namespace downloader
