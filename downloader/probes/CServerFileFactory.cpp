#include "downloader/probes/CServerFileFactory.h"

#include <Poco/Mutex.h>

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

Poco::SharedPtr<CServerFile> CServerFileFactory::Create(const std::string& /*url*/,
                                                        const RequestHeaders& /*headers*/,
                                                        Poco::SharedPtr<CConfig> /*config*/) {
    // The HTTP and FTP probes follow.
    return {};
}

}  // namespace downloader
