#include "downloader/workers/CreateDownloader.h"

#include "downloader/workers/CFtpDownloader.h"
#include "downloader/workers/CHttpDownloader.h"

namespace downloader {

DownloaderPtr CreateDownloader(const std::string& url) {
    if (url.find_first_of("http") == 0) {
        return new CHttpDownloader();
    }
    if (url.find_first_of("ftp") == 0) {
        return new CFtpDownloader();
    }
    return nullptr;
}

}  // namespace downloader
