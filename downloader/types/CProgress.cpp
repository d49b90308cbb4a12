#include "downloader/types/CProgress.h"

#include <Poco/Logger.h>

#include <boost/make_shared.hpp>

#include <sstream>

#include "common/ResultCodes.h"

namespace downloader {
namespace {

// "<event>: 0x<worker address> Error: <code>\r\n"
std::string EventLine(const char* event, const void* worker, int32_t code) {
    std::ostringstream line;
    line << event << ": 0x" << std::hex << reinterpret_cast<uintptr_t>(worker) << std::dec
         << " Error: " << code << "\r\n";
    return line.str();
}

// Runs one listener call; whatever it throws is logged and swallowed.
template <typename Call>
void Shielded(const char* failure, Call&& call) {
    try {
        call();
    } catch (...) {
        Poco::Logger::root().debug(failure);
    }
}

// A result of its own for each event: the listener may keep it.
common::ResultPtr ResultOf(int32_t code) {
    auto result = boost::make_shared<common::CResult>();
    result->AddError(code, common::ResultCodeMeaning(code));
    return result;
}

}  // namespace

CProgress::CProgress(const CInfo& job) : job_(job) {}

CProgress::~CProgress() = default;

void CProgress::FireCompleteEvent(CDownloader* worker) {
    Shielded("Failed to FireCompleteEvent", [&] {
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnComplete(worker);
        }
    });
}

void CProgress::FireErrorEvent(CDownloader* worker, int32_t code) {
    Shielded("Failed to FireErrorEvent", [&] {
        Poco::Logger::root().debug(EventLine("FireErrorEvent", worker, code));
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnError(worker, ResultOf(code));
        }
    });
}

void CProgress::FireForbiddenEvent(CDownloader* worker) {
    Shielded("Failed to FireForbiddenEvent", [&] {
        Poco::Logger::root().debug(
            EventLine("FireForbiddenEvent", worker, common::kTooManyRetries));
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnForbidden(worker, ResultOf(common::kTooManyRetries));
        }
    });
}

void CProgress::FireStateChangeEvent(CDownloader* worker, DownloadState state) {
    Shielded("Failed to FireStateChangeEvent", [&] {
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnStateChange(worker, state);
        }
    });
}

}  // namespace downloader
