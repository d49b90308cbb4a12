#include "cli/CSegfetch.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/StreamChannel.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/ExitStatus.h"
#include "common/ResultCodes.h"
#include "downloader/net/ProxyRules.h"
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

// The folder of -d as the engine takes it: ending in '/', "./" for the
// current one (Path reads "." and "./" as an empty path).
std::string FolderOf(const std::string& directory) {
    std::string folder = Poco::Path(directory).makeDirectory().toString();
    return folder.empty() ? "./" : folder;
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
    if (progress_) {
        progress_->Clear();
    }
    err_ << "segfetch: "
         << (!message.empty() ? message : std::string(meaning ? meaning : "unknown result"))
         << " (error " << code << ")" << std::endl;
    return ExitStatusOf(code);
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

void CSegfetch::ShowWarnings(downloader::CDownloadTask& task) {
    const std::vector<std::string> warnings = task.GetSourceWarnings();
    for (; warned_ < warnings.size(); ++warned_) {
        // Over a progress line on a terminal, which the next one draws again.
        if (progress_) {
            progress_->Clear();
        }
        err_ << "segfetch: warning: " << warnings[warned_] << std::endl;
    }
}

int CSegfetch::Run() {
    SetUpLogging(options_.verbose);
    if (!options_.quiet) {
        progress_ =
            std::make_unique<CProgressLine>(err_, ::isatty(STDERR_FILENO) == 1, STDERR_FILENO);
    }
    std::string folder;
    std::string name;
    if (!Destination(folder, name)) {
        return kExitLocalFile;
    }
    if (options_.ToStandardOutput()) {
        return DownloadToOutput(folder);
    }
    const int status = Download(folder, name);
    if (status == kExitOk) {
        common::CLock guard(mutex_);
        // "setup.bin" for the current folder, as it was asked for.
        const bool here = folder == "./" && output_.rfind("./", 0) == 0;
        out_ << (here ? output_.substr(2) : output_) << std::endl;
    }
    return status;
}

int CSegfetch::DownloadToOutput(const std::string& folder) {
    // The download goes into a private folder beside where it would have
    // gone, which is removed whatever the end: nothing is resumed, and
    // nothing is left behind.
    std::string work = folder + ".segfetch-XXXXXX";
    if (::mkdtemp(&work[0]) == nullptr) {
        const int error = errno;
        err_ << "segfetch: cannot make a working folder in " << folder << ": "
             << std::strerror(error) << std::endl;
        return kExitLocalFile;
    }
    int status = Download(work + "/", std::string());
    if (status == kExitOk) {
        std::string output;
        {
            common::CLock guard(mutex_);
            output = output_;
        }
        status = CopyToOutput(output);
    }
    try {
        Poco::File(work).remove(true);
    } catch (const Poco::Exception& e) {
        err_ << "segfetch: cannot remove " << work << ": " << e.displayText() << std::endl;
    }
    return status;
}

bool CSegfetch::Destination(std::string& folder, std::string& name) {
    folder = FolderOf(options_.directory);
    if (options_.name.empty() || options_.ToStandardOutput()) {
        name.clear();
        return true;
    }
    // -o PATH: from -d's folder (the current one without -d) unless absolute.
    const std::string base = folder == "./" ? std::string() : folder;
    const std::string path = options_.name[0] == '/' ? options_.name : base + options_.name;
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    name = path.substr(slash + 1);
    if (!Poco::File(folder).exists() || !Poco::File(folder).isDirectory()) {
        err_ << "segfetch: cannot save as " << options_.name << ": the folder " << folder
             << " does not exist" << std::endl;
        return false;
    }
    return true;
}

int CSegfetch::CopyToOutput(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err_ << "segfetch: cannot read the downloaded file " << path << std::endl;
        return kExitLocalFile;
    }
    out_ << in.rdbuf();
    out_.flush();
    if (!out_) {
        err_ << "segfetch: cannot write the file to standard output" << std::endl;
        return kExitLocalFile;
    }
    return kExitOk;
}

Poco::SharedPtr<downloader::CConfig> CSegfetch::MakeConfig(const std::string& name) {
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
    if (!name.empty()) {
        config->SetFileName(name);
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
    if (options_.limitRate > 0) {
        config->SetSpeedLimitEnabled(true);
        config->SetSpeedLimit(static_cast<double>(options_.limitRate) / 1024);  // KiB/s
    }
    return config;
}

int CSegfetch::Download(const std::string& folder, const std::string& name) {
    Poco::SharedPtr<downloader::CDownloadTask> task(
        new downloader::CDownloadTask(options_.url, folder, options_.taskId));
    task->SetConfig(MakeConfig(name));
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
        return Stopped();
    }
    if (started < 0) {
        return Fail(started, StartFailure());
    }

    if (progress_) {
        progress_->Begin(task->GetResumedSize(), task->GetFileSize());
    }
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
        if (progress_) {
            progress_->Update(task->GetReceivedSize(), task->GetFileSize());
        }
    }
    ShowWarnings(*task);
    const int64_t size = task->GetDownloadedSize();
    {
        common::CLock guard(mutex_);
        task_ = nullptr;
    }
    // Ends the workers, the writers and the event thread.
    task = nullptr;

    downloader::TaskOutcome outcome;
    {
        common::CLock guard(mutex_);
        outcome = outcome_;
    }
    if (outcome.end == downloader::TaskEnd::Completed) {
        if (progress_) {
            progress_->Finish(size);
        }
        return kExitOk;
    }
    if (stopSignal_ != 0) {
        return Stopped();
    }
    if (outcome.end == downloader::TaskEnd::Stopped) {
        return Fail(common::kFileStop, "the download stopped");
    }
    return Fail(outcome.code, outcome.message);
}

int CSegfetch::Stopped() {
    if (progress_) {
        progress_->Clear();
    }
    err_ << (options_.ToStandardOutput()
                 ? "segfetch: stopped"
                 : "segfetch: stopped; run the same command again to resume")
         << std::endl;
    return 128 + stopSignal_;
}

}  // namespace segfetch
