#include "cli/CSegfetch.h"

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/StreamChannel.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/ResultCodes.h"
#include "downloader/probes/ProxyRules.h"
#include "downloader/task/CDownloadTask.h"

namespace segfetch {

namespace {

// How often the main thread looks at the stop signal and the progress.
constexpr long kPollMs = 100;

void SetUpLogging(int verbose) {
    Poco::Logger& root = Poco::Logger::root();
    if (!verbose) {
        root.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
        root.setLevel("none");
        return;
    }
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("%H:%M:%S.%i [%p][%I] %t"));
    Poco::AutoPtr<Poco::Channel> console(new Poco::StreamChannel(std::clog));
    root.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::FormattingChannel(formatter, console)));
    root.setLevel(verbose > 1 ? "debug" : "warning");
}

std::string HumanSize(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string Duration(int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

}  // namespace

CSegfetch::CSegfetch(const CSegfetchOptions& options, const std::atomic<int>& stopSignal,
                     std::ostream& out, std::ostream& err)
    : options_(options), stopSignal_(stopSignal), out_(out), err_(err) {}

void CSegfetch::OnTaskEnd(int64_t, const downloader::TaskOutcome& outcome) {
    downloader::CDownloadTask* task = nullptr;
    {
        common::CLock guard(mutex_);
        task = task_;
    }
    // No lock of the task's is held here, and the task ends its event thread
    // before it goes: asking it is safe.
    const std::string output = task != nullptr ? task->GetOutputPath() : std::string();
    common::CLock guard(mutex_);
    if (ended_) {
        return;  // a failed Start's end: Run has its code already
    }
    ended_ = true;
    outcome_ = outcome;
    output_ = output;
    changed_.broadcast();
}

int CSegfetch::Fail(int32_t code, const std::string& message) {
    // What happened first, the code last: "cannot connect to h:80: connection
    // refused (error -10500)". Without an account of its own the code's
    // meaning says what it can.
    const char* meaning = common::ResultCodeMeaning(code);
    err_ << "segfetch: "
         << (!message.empty() ? message : std::string(meaning ? meaning : "unknown result"))
         << " (error " << code << ")" << std::endl;
    return kExitFailed;
}

std::string CSegfetch::StartFailure() {
    // A failed Start still ends in its one end event, which carries the
    // account of what failed; it follows at once on the event thread.
    constexpr long kEndWaitMs = 5000;
    common::CLock guard(mutex_);
    const Poco::Timestamp waited;
    while (!ended_ && waited.elapsed() < kEndWaitMs * 1000) {
        changed_.tryWait(mutex_, kPollMs);
    }
    return ended_ ? outcome_.message : std::string();
}

void CSegfetch::ShowProgress(int64_t done, int64_t total, bool final) {
    const double elapsed = static_cast<double>(lastTime_.elapsed()) / 1e6;
    double speed = 0;
    if (elapsed > 0) {
        speed = static_cast<double>(done - lastDone_) / elapsed;
    }
    lastDone_ = done;
    lastTime_.update();

    std::string line;
    if (total > 0) {
        const int percent = static_cast<int>(done * 100 / total);
        const int width = 30;
        const int filled = percent * width / 100;
        line = "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), ' ') + "] " +
               std::to_string(percent) + "% " + HumanSize(static_cast<double>(done)) + " / " +
               HumanSize(static_cast<double>(total));
        if (speed > 0 && done < total) {
            line += "  ETA " +
                    Duration(static_cast<int64_t>(static_cast<double>(total - done) / speed));
        }
    } else {
        line = HumanSize(static_cast<double>(done));
    }
    line += "  " + HumanSize(speed) + "/s";
    err_ << "\r" << line << "\033[K" << (final ? "\n" : "") << std::flush;
}

void CSegfetch::ShowWarnings(downloader::CDownloadTask& task) {
    const std::vector<std::string> warnings = task.GetSourceWarnings();
    // Over a progress line on a terminal, which the next one draws again.
    const char* clear = ::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "";
    for (; warned_ < warnings.size(); ++warned_) {
        err_ << clear << "segfetch: warning: " << warnings[warned_] << std::endl;
    }
}

int CSegfetch::Run() {
    SetUpLogging(options_.verbose);

    Poco::SharedPtr<downloader::CConfig> config(new downloader::CConfig);
    config->SetConnectionCount(options_.connections);
    config->SetRetryCount(options_.retries);
    config->SetMaxFileSize(options_.maxSize);
    config->SetRetryInterval(options_.retryWaitMs);
    config->SetTimeout(options_.timeoutMs);
    config->SetMinSpeed(options_.minSpeed);
    config->SetMinSpeedTime(options_.minSpeedTime);
    config->SetMaxTime(options_.maxTime);
    config->SetRenameIfExists(options_.overwrite ? 0 : 1);
    config->SetUserAgent(options_.userAgent);
    config->SetReferrer(options_.referer);
    if (!options_.name.empty()) {
        config->SetFileName(options_.name);
        config->SetUseFileName(true);
    }
    downloader::ReadProxyEnvironment(*config);
    if (options_.proxyGiven) {
        config->SetHttpProxy(options_.proxy);
        config->SetHttpsProxy(options_.proxy);
    }
    if (options_.noProxyGiven) {
        config->SetNoProxy(options_.noProxy);
    }
    config->SetMirrors(options_.mirrors);
    config->SetChecksum(options_.checksum);
    config->SetCaFile(options_.caFile);
    config->SetAllowHttpsDowngrade(options_.allowHttpsDowngrade);
    config->SetLocationTrusted(options_.locationTrusted);
    if (options_.insecure) {
        config->SetTlsInsecure(true);
        err_ << "segfetch: WARNING: --insecure: https certificates and host names are NOT "
                "checked; anyone on the way can read and change this download\n"
             << std::flush;
    }
    if (options_.limitKiB > 0) {
        config->SetSpeedLimitEnabled(true);
        config->SetSpeedLimit(options_.limitKiB);
    }

    std::string folder = Poco::Path(options_.directory).makeDirectory().toString();
    Poco::SharedPtr<downloader::CDownloadTask> task(
        new downloader::CDownloadTask(options_.url, folder, options_.taskId));
    task->SetConfig(config);
    downloader::RequestHeaders headers;
    for (const auto& header : options_.headers) {
        // One entry per name whatever its case: the later one wins.
        for (auto it = headers.begin(); it != headers.end();) {
            it = Poco::icompare(it->first, header.first) == 0 ? headers.erase(it) : std::next(it);
        }
        headers[header.first] = header.second;
    }
    task->SetHeaders(headers);
    task->SetListener(this);
    {
        common::CLock guard(mutex_);
        task_ = task.get();
    }

    // Start plans on this thread (the probe may wait on the network); a stop
    // signal meanwhile is passed on by a watcher.
    // A signal handler cannot wake anyone, so the flag is looked at in
    // steps; the end of planning wakes the watcher at once.
    std::mutex planningMutex;
    std::condition_variable planningEnded;
    bool planning = true;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(planningMutex);
        while (planning) {
            if (stopSignal_ != 0) {
                task->Stop();
                return;
            }
            planningEnded.wait_for(lock, std::chrono::milliseconds(kPollMs / 2));
        }
    });
    const int32_t started = task->Start();
    {
        std::lock_guard<std::mutex> lock(planningMutex);
        planning = false;
    }
    planningEnded.notify_all();
    watcher.join();
    ShowWarnings(*task);
    if (started < 0 && stopSignal_ != 0) {
        err_ << "segfetch: stopped; run the same command again to resume" << std::endl;
        return 128 + stopSignal_;
    }
    if (started < 0) {
        return Fail(started, StartFailure());
    }

    const bool progress = !options_.quiet && ::isatty(STDERR_FILENO) == 1;
    bool stopping = false;
    for (;;) {
        bool ended = false;
        {
            common::CLock guard(mutex_);
            if (!ended_) {
                // Short enough that a stop signal is acted on at once.
                changed_.tryWait(mutex_, kPollMs);
            }
            ended = ended_;
        }
        if (ended) {
            break;
        }
        if (stopSignal_ != 0 && !stopping) {
            // The task's end follows once its workers have stopped.
            stopping = true;
            task->Stop();
        }
        ShowWarnings(*task);
        if (progress && lastTime_.elapsed() >= 500000) {
            ShowProgress(task->GetDownloadedSize(), task->GetFileSize(), false);
        }
    }
    ShowWarnings(*task);
    if (progress) {
        ShowProgress(task->GetDownloadedSize(), task->GetFileSize(), true);
    }
    {
        common::CLock guard(mutex_);
        task_ = nullptr;
    }
    // Ends the workers, the writers and the event thread.
    task = nullptr;

    common::CLock guard(mutex_);
    if (outcome_.end == downloader::TaskEnd::Completed) {
        out_ << output_ << std::endl;
        return kExitOk;
    }
    if (stopSignal_ != 0) {
        err_ << "segfetch: stopped; run the same command again to resume" << std::endl;
        return 128 + stopSignal_;
    }
    if (outcome_.end == downloader::TaskEnd::Stopped) {
        return Fail(common::kFileStop, "the download stopped");
    }
    return Fail(outcome_.code, outcome_.message);
}

}  // namespace segfetch
