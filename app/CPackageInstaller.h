#pragma once

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/CInstallerSettings.h"
#include "app/IPackageDownloadListener.h"
#include "app/IPackageInstallListener.h"

namespace webinstaller {

// The owner's thread creates, configures, signals and destroys it; run() and
// the listener call happen on its own "Worker Thread". It runs the setup
// program of each finished task with the affiliate arguments (or the
// package's own, which a release manifest may name) and the download time,
// waits for it to exit and deletes it.
//
// A setup program runs only when its file has the SHA-256 built in for its
// package. The file is opened once without following a link, must be a
// regular file of the running user's that nobody else may write, of the size
// built in (when one is), and is copied into a sealed in-memory file; the
// digest is taken from that copy and that copy is what runs (fexecve), so no
// later change to the file on disk changes what runs. The program starts
// without a shell, in the data folder (the folder of the download), with
// descriptors 0 to 2 only and a minimal environment (see Environment).
//
// The owner sets the download time and the listener before Go(); the thread
// reads them only after the go event, so they need no lock. Shutdown order
// (destructor): set quit, set the go and proceed events so that a waiting
// thread leaves without installing, join the thread.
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
    // Whether the installer shows a window: only then does the setup program
    // get the display variables.
    void SetWindowShown(bool shown);
    // Called on the installer's thread with a file's path after its digest
    // matched and before its program starts (tests use it to change the
    // file on disk at the worst moment).
    void SetVerifiedHook(std::function<void(const std::string& path)> hook);
    // Set before Go: after each verification the installer waits for
    // Proceed (a window hides itself first).
    void SetProceedGate(bool gate);
    // The go signal: installs once, then tells the listener.
    void Go();
    // Any thread: the verified setup program may start.
    void Proceed();

    // What became of the setup programs, once the listener has been told.
    enum class Result {
        // Nothing was installed (yet).
        NotRun,
        // Every setup program ran and exited with status 0.
        Succeeded,
        // A download was not run: no digest built in, another digest, size,
        // owner or type.
        NotVerified,
        // A setup program could not be started, exited non-zero or was killed.
        SetupFailed,
    };
    Result GetResult() const { return result_.load(); }

    void run() override;

    // "/SUBAID" value (when set), "/AID" value (when set), "/D1" time (when set).
    static std::vector<std::string> Arguments(const std::string& aid, const std::string& subaid,
                                              const std::string& downloadTime);
    // The setup program's environment: a fixed PATH, HOME, the caller's
    // locale variables (LANG, LANGUAGE, LC_*) and, only when a window is
    // shown, its display variables (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
    // XDG_RUNTIME_DIR). Nothing else of the caller's environment.
    static std::vector<std::string> Environment(const char* const* caller, bool windowShown,
                                                const std::string& home);
    // Lower-case hexadecimal SHA-256 of a file's content (a link is not followed).
    static std::string FileSha256(const std::string& path);

  private:
    using Package = CInstallerSettings::Package;

    void Install();
    // The package's own arguments (a manifest's) or the affiliate ones,
    // then the download time; an argument vector, never a shell command.
    std::vector<std::string> ArgumentsFor(const Package& package) const;
    // Tells the listener the program is verified and waits for the gate:
    // false when the installer is going away instead.
    bool WaitToProceed();
    // The task's package when it has a digest built in; logs why not.
    const Package* PackageOf(int64_t taskId, const std::string& path) const;
    // Runs the program held by the descriptor and waits for it to exit.
    // The program's wait status.
    int Start(int program, bool script, const std::string& path,
              const std::vector<std::string>& arguments) const;
    static void DeleteFile(const std::string& path);

    // Constant after construction.
    const TaskList tasks_;
    const CInstallerSettings settings_;

    // Written by the owner before Go(), read by the thread after it.
    std::string downloadTime_;
    IPackageInstallListener* listener_ = nullptr;
    bool windowShown_ = false;
    std::function<void(const std::string&)> verifiedHook_;
    bool proceedGate_ = false;

    std::atomic<bool> quit_{false};
    // Written by the installer's thread before it tells the listener.
    std::atomic<Result> result_{Result::NotRun};
    Poco::Event go_;
    Poco::Event proceed_;
    Poco::Thread thread_;
};

}  // namespace webinstaller
