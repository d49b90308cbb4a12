#pragma once

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

// Used by the test thread that owns it.
//
// One segfetch process (SEGFETCH_PATH) with its standard output and error
// captured by two reader threads and its end awaited by a third. The
// destructor kills a process that is still running (SIGKILL), then reaps it
// and joins the threads.
class SegfetchRunner {
  public:
    // Exit status as ProcessHandle::wait gives it: 256 + N when ended by signal N.
    static constexpr int kSignalled = 256;

    // The program gets the test's environment without proxy settings, then
    // `environment` on top; it runs in `directory` (empty: the test's own).
    explicit SegfetchRunner(const std::vector<std::string>& arguments,
                            const Poco::Process::Env& environment = {},
                            const std::string& directory = "");
    ~SegfetchRunner();
    SegfetchRunner(const SegfetchRunner&) = delete;
    SegfetchRunner& operator=(const SegfetchRunner&) = delete;

    int Pid() const { return pid_; }
    // Sends a signal unless the process has already ended.
    void Signal(int signal);

    // True once condition holds; false after timeoutMs, or once the process
    // has ended and its output is read without condition holding. The
    // condition is checked on every new output, at the end, and every few
    // milliseconds (for conditions outside the process, such as file contents).
    bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
    // WaitUntil standard error contains text.
    bool WaitForError(const std::string& text, int timeoutMs);
    // The exit status once the process has ended and its output is read;
    // nothing after timeoutMs.
    std::optional<int> WaitForExit(int timeoutMs);

    std::string Out() const;
    std::string Err() const;

  private:
    void Read(Poco::Pipe& pipe, std::string& into, bool& closed);
    void Await();
    bool FinishedLocked() const { return exit_.has_value() && outClosed_ && errClosed_; }

    // Constant after construction.
    Poco::Pipe outPipe_;
    Poco::Pipe errPipe_;
    std::unique_ptr<Poco::ProcessHandle> handle_;
    int pid_ = 0;

    // Guarded by mutex_; changed_ is notified on every change.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::optional<int> exit_;

    std::thread outReader_;
    std::thread errReader_;
    std::thread waiter_;
};

// A whole run: the process ends by itself within timeoutMs or is killed
// (then exitCode is -1).
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult RunSegfetch(const std::vector<std::string>& arguments, int timeoutMs,
                      const Poco::Process::Env& environment = {},
                      const std::string& directory = "");

// "exit 3" / "killed by signal 9" and the captured standard error, for
// assertion messages.
std::string Describe(int exitCode, const std::string& err);

}  // namespace clitest
