/*
 * Hands out one shared factory and turns a URL into the probe its scheme calls for. Create does
 * not call Open; that is left to the caller.
 */
#include "downloader/probes/CServerFileFactory.h"

#include <Poco/Mutex.h>

#include "downloader/net/Schemes.h"
#include "downloader/probes/CFtpServerFile.h"
#include "downloader/probes/CHttpServerFile.h"

namespace downloader {

Poco::SharedPtr<CServerFileFactory> CServerFileFactory::Instance() {
    static Poco::FastMutex mutex;
    static Poco::SharedPtr<CServerFileFactory> instance;
    // The lock keeps two first callers from each creating a factory.
    Poco::FastMutex::ScopedLock lock(mutex);
    if (instance.isNull()) {
        instance = new CServerFileFactory;
    }
    return instance;
}

Poco::SharedPtr<CServerFile> CServerFileFactory::Create(const std::string& url,
                                                        const RequestHeaders& headers,
                                                        Poco::SharedPtr<CConfig> config) {
    switch (ProtocolOf(url)) {
        case Protocol::Http:
            return new CHttpServerFile(url, headers, config);
        case Protocol::Ftp:
            return new CFtpServerFile(url, headers, config);
        case Protocol::Unsupported:
            break;
    }
    return {};
}

}  // namespace downloader
