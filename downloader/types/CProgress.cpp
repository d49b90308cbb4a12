/*
 * Forwards a worker's events to its job's listener. It logs attempt failures and failed or
 * forbidden ends, and catches anything the listener or the logging throws, so the worker thread
 * keeps running. Each Fire method wraps its whole body in Shielded, and a null listener is skipped
 * without a log line.
 */
#include "downloader/types/CProgress.h"

#include <Poco/Logger.h>

#include <sstream>

namespace downloader {
namespace {

// "<event>: 0x<worker address> Error: <code>\r\n"
std::string EventLine(const char* event, const void* worker, int32_t code) {
    std::ostringstream line;
    // std::dec switches back to decimal so the code after the address is not written in hex.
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
        // The message carries nothing of the exception itself; catch (...) also covers throws that
        // are not std::exception.
        Poco::Logger::root().debug(failure);
    }
}

}  // namespace

// Copies the job, so the worker keeps its own strings whatever later happens to the caller's
// CInfo.
CProgress::CProgress(const CInfo& job) : job_(job) {}

CProgress::~CProgress() = default;

void CProgress::FireStateChangeEvent(CDownloader* worker, DownloadState state) {
    Shielded("Failed to FireStateChangeEvent", [&] {
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnStateChange(worker, state);
        }
    });
}

void CProgress::FireAttemptFailedEvent(CDownloader* worker, int32_t code) {
    Shielded("Failed to FireAttemptFailedEvent", [&] {
        Poco::Logger::root().debug(EventLine("FireAttemptFailedEvent", worker, code));
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnAttemptFailed(worker, code);
        }
    });
}

void CProgress::FireEndedEvent(CDownloader* worker, const WorkerEnd& end) {
    Shielded("Failed to FireEndedEvent", [&] {
        // A failure's code goes to the log; a completion or a stop says nothing.
        if (end.state == DownloadState::Failed || end.state == DownloadState::Forbidden) {
            Poco::Logger::root().debug(EventLine("FireEndedEvent", worker, end.code));
        }
        if (IDownloadListener* listener = job_.GetListener()) {
            listener->OnEnded(worker, end);
        }
    });
}

}  // namespace downloader
