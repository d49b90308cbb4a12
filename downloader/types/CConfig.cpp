/*
 * Allocates both sub-configurations up front; SetFileSize names a nameless file before storing the
 * size.
 */
#include "downloader/types/CConfig.h"

namespace downloader {

CConfig::CConfig() : downloader_(new CDownloaderConfig), serverFile_(new CServerFileConfig) {}

void CConfig::SetFileSize(const int64_t& size) {
    if (FileName_.empty()) {
        FileName_ = "UnknownFileName.html";
    }
    fileSize_ = size;
}

}  // namespace downloader
