#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

// Complete, not declared: every copy of a TaskPtr may be the last one, and its
// release must run the task's destructor.
#include "downloader/task/CDownloadTask.h"

namespace webinstaller {

using TaskPtr = Poco::SharedPtr<downloader::CDownloadTask>;
using TaskList = std::vector<TaskPtr>;

// Why a package download ended without its file: a result code and the task
// it belongs to (null when the task could not even be created).
struct DownloadError {
    int32_t code;
    TaskPtr task;
    // The engine's account of the failure, for the log and to tell a stall
    // from a server that cannot be reached.
    std::string message;
};
using DownloadErrors = std::vector<DownloadError>;

// Called on any thread (a worker thread holding the task's lock, or the
// caller of the controller's Start): what the package download controller
// tells its client once every task has ended. Keep the work short and do not
// call back into the controller.
class IPackageDownloadListener {
  public:
    virtual ~IPackageDownloadListener() = default;
    virtual void OnPackageDownloadFinished(DownloadErrors errors) = 0;
};

}  // namespace webinstaller
