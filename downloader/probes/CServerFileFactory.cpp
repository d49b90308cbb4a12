#include "downloader/probes/CServerFileFactory.h"

#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/URI.h>

#include "downloader/probes/CFtpServerFile.h"
#include "downloader/probes/CHttpServerFile.h"

namespace downloader {

Poco::SharedPtr<CServerFileFactory> CServerFileFactory::Instance() {
    static Poco::FastMutex mutex;
    static Poco::SharedPtr<CServerFileFactory> instance;
    Poco::FastMutex::ScopedLock lock(mutex);
    if (instance.isNull()) {
        instance = new CServerFileFactory;
    }
    return instance;
}

Poco::SharedPtr<CServerFile> CServerFileFactory::Create(const std::string& url,
                                                        const RequestHeaders& headers,
                                                        Poco::SharedPtr<CConfig> config) {
    try {
        const std::string scheme = Poco::URI(url).getScheme();
        if (scheme == "http") {
            return new CHttpServerFile(url, headers, config);
        }
        if (scheme == "ftp") {
            return new CFtpServerFile(url, headers, config);
        }
    } catch (const Poco::SyntaxException&) {
        // Not a URI: no probe fits.
    }
    return {};
}

}  // namespace downloader
