#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/IPackageInstallListener.h"

namespace apptest {

// All methods are safe from any thread. Counts the package installer's
// reports and lets a test wait for them.
class InstallRecorder : public webinstaller::IPackageInstallListener {
  public:
    void OnPackageInstallFinished() override;
    // True once a report has arrived; false after timeoutMs.
    bool WaitForReport(int timeoutMs);
    int Count();
    std::thread::id Thread();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::thread::id thread_;
};

}  // namespace apptest
