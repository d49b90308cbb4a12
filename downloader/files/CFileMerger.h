#pragma once

#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CMutex.h"
#include "downloader/files/CMergeFileQueue.h"
#include "downloader/files/CMergeRequest.h"

namespace downloader {

// Stop and Cancel are safe from any thread; everything else runs on the
// merger's own thread.
//
// A thread that takes merge requests from the shared queue and joins the
// data of their part files (behind the 77-byte header of each) into the
// output file, in the order of the parts' offsets, through mapped windows of
// at most kWindow bytes. Stop and cancel are noticed before every window.
//
// Shutdown: Stop (sets the flag, cancels the current request), then stop the
// queue so that a merger waiting for work wakes; the destructor joins.
class CFileMerger : public Poco::Runnable {
  public:
    static constexpr int64_t kPartHeaderLength = 77;
    static constexpr int64_t kWindow = 1048576;
    static constexpr int kOpenAttempts = 6;
    static constexpr long kOpenRetryDelayMs = 1000;

    explicit CFileMerger(const Poco::SharedPtr<CMergeFileQueue>& queue,
                         int openAttempts = kOpenAttempts,
                         long openRetryDelayMs = kOpenRetryDelayMs);
    ~CFileMerger() override;

    CFileMerger(const CFileMerger&) = delete;
    CFileMerger& operator=(const CFileMerger&) = delete;

    void run() override;
    void Stop();
    // Cancels the current request when it belongs to the task.
    bool Cancel(int64_t taskId);
    // 0, 10602, -10601, -1002, -1003 or -1004.
    int32_t Merge(const MergeRequestPtr& request);
    // Chooses the final name, creates the empty output file there and sorts
    // the parts by offset. 0, -1003 or -1004.
    int32_t Prepare(const MergeRequestPtr& request);

    // Copies the data of the part files, in this order, into outputPath.
    int32_t CopyParts(const std::vector<std::string>& partPaths,
                      const std::vector<int64_t>& expectedLengths, const std::string& outputPath);
    // Creates (or replaces) path with size bytes allocated on disk.
    static bool FastCreateFile(const std::string& path, int64_t size);
    // The sizes of the windows a part's data of this length is copied in.
    static std::vector<int64_t> WindowSizes(int64_t length);

  private:
    bool IsCurrentCancelled() EXCLUDES(currentMutex_);
    void SetCurrent(const MergeRequestPtr& request) EXCLUDES(currentMutex_);
    int OpenPart(const std::string& path);

    // Constant after construction.
    Poco::SharedPtr<CMergeFileQueue> queue_;
    const int openAttempts_;
    const long openRetryDelayMs_;
    Poco::Thread thread_;

    std::atomic<bool> stop_{false};
    common::CMutex currentMutex_;
    MergeRequestPtr current_ GUARDED_BY(currentMutex_);
};

using MergerPtr = Poco::SharedPtr<CFileMerger>;

}  // namespace downloader
