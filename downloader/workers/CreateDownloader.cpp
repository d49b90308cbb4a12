/*
 * Turns a URL's protocol into a new worker whose thread is not started, or an empty pointer when
 * the protocol is not handled.
 */
#include "downloader/workers/CreateDownloader.h"

#include "downloader/net/Schemes.h"
#include "downloader/workers/CFtpDownloader.h"
#include "downloader/workers/CHttpDownloader.h"

namespace downloader {

DownloaderPtr CreateDownloader(const std::string& url) {
    switch (ProtocolOf(url)) {
        case Protocol::Http:
            return new CHttpDownloader();
        case Protocol::Ftp:
            return new CFtpDownloader();
        case Protocol::Unsupported:
            break;
    }
    // Reached only for Protocol::Unsupported.
    return nullptr;
}

}  // namespace downloader
