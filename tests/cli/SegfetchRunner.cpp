#include "SegfetchRunner.h"

#include <Poco/Exception.h>
#include <signal.h>

#include <chrono>

namespace clitest {
namespace {

// How often WaitUntil looks at conditions that no output announces.
constexpr std::chrono::milliseconds kRecheck(5);

}  // namespace

SegfetchRunner::SegfetchRunner(const std::vector<std::string>& arguments,
                               const Poco::Process::Env& environment,
                               const std::string& directory) {
    // A proxy set where the tests run must not come between segfetch and
    // the loopback servers; an empty variable counts as unset.
    Poco::Process::Env env;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        env[name] = "";
    }
    for (const auto& entry : environment) {
        env[entry.first] = entry.second;
    }
    handle_ = std::make_unique<Poco::ProcessHandle>(
        directory.empty()
            ? Poco::Process::launch(SEGFETCH_PATH, arguments, nullptr, &outPipe_, &errPipe_, env)
            : Poco::Process::launch(SEGFETCH_PATH, arguments, directory, nullptr, &outPipe_,
                                    &errPipe_, env));
    pid_ = handle_->id();
    outReader_ = std::thread([this] { Read(outPipe_, out_, outClosed_); });
    errReader_ = std::thread([this] { Read(errPipe_, err_, errClosed_); });
    waiter_ = std::thread([this] { Await(); });
}

SegfetchRunner::~SegfetchRunner() {
    Signal(SIGKILL);
    waiter_.join();
    outReader_.join();
    errReader_.join();
}

void SegfetchRunner::Signal(int signal) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!exit_.has_value()) {
        ::kill(pid_, signal);
    }
}

void SegfetchRunner::Read(Poco::Pipe& pipe, std::string& into, bool& closed) {
    char buffer[4096];
    for (;;) {
        int n = 0;
        try {
            n = pipe.readBytes(buffer, sizeof buffer);
        } catch (const Poco::Exception&) {
            n = -1;  // read as the end of the output
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if (n <= 0) {
            closed = true;
            changed_.notify_all();
            return;
        }
        into.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
}

void SegfetchRunner::Await() {
    const int status = handle_->wait();
    std::lock_guard<std::mutex> guard(mutex_);
    exit_ = status;
    changed_.notify_all();
}

bool SegfetchRunner::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const bool finished = FinishedLocked();
        lock.unlock();
        const bool holds = condition();
        lock.lock();
        if (holds) {
            return true;
        }
        if (finished || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kRecheck));
    }
}

bool SegfetchRunner::WaitForError(const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return Err().find(text) != std::string::npos; }, timeoutMs);
}

std::optional<int> SegfetchRunner::WaitForExit(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return FinishedLocked(); })) {
        return std::nullopt;
    }
    return exit_;
}

std::string SegfetchRunner::Out() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return out_;
}

std::string SegfetchRunner::Err() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return err_;
}

RunResult RunSegfetch(const std::vector<std::string>& arguments, int timeoutMs,
                      const Poco::Process::Env& environment, const std::string& directory) {
    SegfetchRunner runner(arguments, environment, directory);
    RunResult result;
    const std::optional<int> status = runner.WaitForExit(timeoutMs);
    result.exitCode = status.value_or(-1);
    result.out = runner.Out();
    result.err = runner.Err();
    if (!status) {
        result.err += "\n[segfetch did not end within " + std::to_string(timeoutMs) + " ms]";
    }
    return result;
}

std::string Describe(int exitCode, const std::string& err) {
    std::string text = exitCode >= SegfetchRunner::kSignalled
                           ? "killed by signal " + std::to_string(exitCode - 256)
                           : "exit " + std::to_string(exitCode);
    // Traces can be long: their end tells how the run ended.
    constexpr size_t kShown = 6000;
    return text + "; stderr" +
           (err.size() > kShown ? " (end):\n" + err.substr(err.size() - kShown) : ":\n" + err);
}

}  // namespace clitest
