#include "app/InstallerLog.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "downloader/net/UrlSafety.h"

namespace webinstaller {

void LogInfo(const std::string& text) {
    // The channel, not the logger: the logger's level would drop the line.
    auto channel = Poco::Logger::root().getChannel();
    if (!channel) {
        return;
    }
    try {
        channel->log(Poco::Message("Installer", text, Poco::Message::PRIO_INFORMATION));
    } catch (const Poco::Exception&) {
        // A log that cannot be written costs the line, never the run.
    }
}

std::string UrlForLog(const std::string& url) {
    return downloader::PrintableUrl(url);
}

}  // namespace webinstaller
