#pragma once

#include <cstdint>

namespace downloader {

// The state of a worker and the overall state of a task.
enum DownloadState : int32_t {
    Stopped = 0,
    Downloading = 1,
    Completed = 2,
    Connecting = 3,
    Forbidden = 4,
    Failed = 5,
};

}  // namespace downloader
