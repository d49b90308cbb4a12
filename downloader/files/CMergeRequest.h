#pragma once

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/CMutex.h"
#include "downloader/files/CFilePart.h"

namespace downloader {

// All methods are safe to call from any thread: the file manager waits while
// a merger thread works and another thread may cancel.
//
// One join of part files into an output file, with its result and the event
// the file manager waits on. The first of Complete, Cancel and Pause decides
// the result that Wait returns.
class CMergeRequest {
  public:
    CMergeRequest(int64_t taskId, const PartList& parts, const std::string& targetPath,
                  int32_t renameIfExists, int32_t partCount);
    ~CMergeRequest();

    CMergeRequest(const CMergeRequest&) = delete;
    CMergeRequest& operator=(const CMergeRequest&) = delete;

    void Complete(int32_t result);
    // 10605.
    void Pause();
    // Blocks until the result is known, then returns it.
    int32_t Wait();
    // 10602.
    void Cancel();
    bool IsCancelled() const;
    // The merger sorts the list while preparing; nobody else changes it.
    PartList& GetParts() { return parts_; }
    const PartList& GetParts() const { return parts_; }
    void SetRenameIfExists(const int32_t& value);
    int32_t GetRenameIfExists() const;
    void SetTargetPath(const std::string& value);
    std::string GetTargetPath() const;
    void SetFinalPath(const std::string& value);
    std::string GetFinalPath() const;
    // Without waiting.
    int32_t GetResult() const;
    void SetTaskId(const int64_t& value);
    int64_t GetTaskId() const;
    void SetPartCount(const int32_t& value);
    int32_t GetPartCount() const;

  private:
    void Finish(int32_t result, bool cancelled) EXCLUDES(mutex_);

    PartList parts_;
    mutable common::CMutex mutex_;
    std::string targetPath_ GUARDED_BY(mutex_);
    std::string finalPath_ GUARDED_BY(mutex_);
    bool finished_ GUARDED_BY(mutex_) = false;
    // Any thread.
    std::atomic<int32_t> renameIfExists_;
    std::atomic<int32_t> result_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<int64_t> taskId_;
    std::atomic<int32_t> partCount_;
    Poco::Event done_{Poco::Event::EVENT_AUTORESET};
};

using MergeRequestPtr = Poco::SharedPtr<CMergeRequest>;

}  // namespace downloader
