#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/IPackageDownloadListener.h"

namespace apptest {

// All methods are safe from any thread. Records every report of the package
// download controller and lets a test wait for them.
class DownloadRecorder : public webinstaller::IPackageDownloadListener {
  public:
    struct Report {
        webinstaller::DownloadErrors errors;
        std::thread::id thread;
    };

    void OnPackageDownloadFinished(webinstaller::DownloadErrors errors) override;

    // True once `count` reports have arrived; false after timeoutMs.
    bool WaitForReports(size_t count, int timeoutMs);
    std::vector<Report> Reports();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

}  // namespace apptest
