#pragma once

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/CInstallerSettings.h"
#include "app/IPackageDownloadListener.h"
#include "app/IPackageInstallListener.h"

namespace webinstaller {

// The owner's thread creates, configures, signals and destroys it; run() and
// the listener call happen on its own "Worker Thread". It runs the setup
// program of each finished task with the affiliate arguments and the download
// time, waits for it to exit and deletes it.
//
// A setup program runs only when its file has the SHA-256 built in for its
// package; it is made executable by its owner only and started without a
// shell.
//
// The owner sets the download time and the listener before Go(); the thread
// reads them only after the go event, so they need no lock. Shutdown order
// (destructor): set quit, set the go event so that a waiting thread leaves
// without installing, join the thread.
class CPackageInstaller : public Poco::Runnable {
  public:
    // Starts the thread, which waits for Go().
    CPackageInstaller(const TaskList& tasks, const CInstallerSettings& settings);
    ~CPackageInstaller() override;
    CPackageInstaller(const CPackageInstaller&) = delete;
    CPackageInstaller& operator=(const CPackageInstaller&) = delete;

    // The download's duration in milliseconds, in decimal.
    void SetDownloadTime(const std::string& milliseconds);
    void SetListener(IPackageInstallListener* listener);
    // The go signal: installs once, then tells the listener.
    void Go();

    void run() override;

    // "/SUBAID" value (when set), "/AID" value (when set), "/D1" time (when set).
    static std::vector<std::string> Arguments(const std::string& aid, const std::string& subaid,
                                              const std::string& downloadTime);
    // Lower-case hexadecimal SHA-256 of a file's content.
    static std::string FileSha256(const std::string& path);

  private:
    void Install();
    // Whether the file at path has the digest of the task's package; logs why not.
    bool IsTrusted(int64_t taskId, const std::string& path) const;
    static void DeleteFile(const std::string& path);

    // Constant after construction.
    const TaskList tasks_;
    const CInstallerSettings settings_;

    // Written by the owner before Go(), read by the thread after it.
    std::string downloadTime_;
    IPackageInstallListener* listener_ = nullptr;

    std::atomic<bool> quit_{false};
    Poco::Event go_;
    Poco::Thread thread_;
};

}  // namespace webinstaller
