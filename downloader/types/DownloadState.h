#pragma once

#include <cstdint>
#include <ostream>

namespace downloader {

// The state of a worker and the overall state of a task. The numbers are
// the ones the logs have always shown.
enum class DownloadState : int32_t {
    Stopped = 0,
    Downloading = 1,
    Completed = 2,
    Connecting = 3,
    Forbidden = 4,
    Failed = 5,
};

inline const char* ToString(DownloadState state) {
    switch (state) {
        case DownloadState::Stopped:
            return "Stopped";
        case DownloadState::Downloading:
            return "Downloading";
        case DownloadState::Completed:
            return "Completed";
        case DownloadState::Connecting:
            return "Connecting";
        case DownloadState::Forbidden:
            return "Forbidden";
        case DownloadState::Failed:
            return "Failed";
    }
    return "?";
}

inline std::ostream& operator<<(std::ostream& out, DownloadState state) {
    return out << ToString(state);
}

}  // namespace downloader
