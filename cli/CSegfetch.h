#pragma once

#include <Poco/Condition.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/CProgressLine.h"
#include "cli/CSegfetchOptions.h"
#include "common/CMutex.h"
#include "downloader/types/IDownloadTaskListener.h"

namespace downloader {
class CConfig;
class CDownloadTask;
}  // namespace downloader

namespace segfetch {

// Runs one download for the command line and waits for its end. Run is
// called on the main thread; the listener operations arrive on the task's
// event thread, and the terminal one records the outcome under the mutex and
// wakes Run.
class CSegfetch : public downloader::IDownloadTaskListener {
  public:
    // stopSignal: set (to the signal number) from a signal handler to stop
    // the download; Run then exits with 128 + that number.
    CSegfetch(const CSegfetchOptions& options, const std::atomic<int>& stopSignal,
              std::ostream& out, std::ostream& err);

    int Run() EXCLUDES(mutex_);

    void OnTaskEnd(int64_t taskId, const downloader::TaskOutcome& outcome) override
        EXCLUDES(mutex_);
    void OnTaskStateChange(int64_t, downloader::DownloadState) override {}
    void OnSegmentComplete(int64_t, int32_t) override {}
    void OnSegmentError(int64_t, int32_t, common::ResultPtr) override {}
    void OnSegmentStateChange(int64_t, int32_t, downloader::DownloadState) override {}

  private:
    // The folder (ending in '/') and the file name (empty: the server's)
    // that -d and -o name; false with a message when the folder is missing.
    bool Destination(std::string& folder, std::string& name);
    // Runs the download into folder; the exit status.
    int Download(const std::string& folder, const std::string& name) EXCLUDES(mutex_);
    Poco::SharedPtr<downloader::CConfig> MakeConfig(const std::string& name);
    // -o -: the download in a working folder in folder, the complete file
    // to standard output, nothing left; the exit status.
    int DownloadToOutput(const std::string& folder) EXCLUDES(mutex_);
    int CopyToOutput(const std::string& path);
    // After a stop signal: says so; 128 + the signal.
    int Stopped();
    // Prints the task's source warnings not printed yet, one line each.
    void ShowWarnings(downloader::CDownloadTask& task);
    int Fail(int32_t code, const std::string& message);
    // After Start failed: the account its end event carries, else empty.
    std::string StartFailure() EXCLUDES(mutex_);

    const CSegfetchOptions options_;
    const std::atomic<int>& stopSignal_;
    std::ostream& out_;
    std::ostream& err_;

    // Main thread only.
    std::unique_ptr<CProgressLine> progress_;  // none with --quiet
    size_t warned_ = 0;

    common::CMutex mutex_;
    Poco::Condition changed_;  // waited on with mutex_
    // The running task; set and cleared by Run around the task's life.
    downloader::CDownloadTask* task_ GUARDED_BY(mutex_) = nullptr;

    // The run's outcome, once it has ended.
    bool ended_ GUARDED_BY(mutex_) = false;
    downloader::TaskOutcome outcome_ GUARDED_BY(mutex_);
    std::string output_ GUARDED_BY(mutex_);
};

}  // namespace segfetch
