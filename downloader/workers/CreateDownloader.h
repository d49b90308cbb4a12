#pragma once

#include <string>

#include "downloader/workers/CDownloader.h"

namespace downloader {

// The worker for a task's URL, its thread not started: a URL beginning with a
// lower-case h, t or p gets the HTTP worker, one beginning with a lower-case f
// the FTP worker; any other URL (upper-case schemes and the empty URL
// included) gets an empty pointer.
DownloaderPtr CreateDownloader(const std::string& url);

}  // namespace downloader
