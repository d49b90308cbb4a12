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
    virtual ~CMergeRequest();

    CMergeRequest(const CMergeRequest&) = delete;
    CMergeRequest& operator=(const CMergeRequest&) = delete;

    virtual void Complete(int32_t result);
    // 10605.
    virtual void Pause();
    // Blocks until the result is known, then returns it.
    virtual int32_t Wait();
    // 10602.
    virtual void Cancel();
    virtual bool IsCancelled() const;
    // The merger sorts the list while preparing; nobody else changes it.
    virtual PartList& GetParts() { return parts_; }
    virtual const PartList& GetParts() const { return parts_; }
    virtual void SetRenameIfExists(const int32_t& value);
    virtual int32_t GetRenameIfExists() const;
    virtual void SetTargetPath(const std::string& value);
    virtual std::string GetTargetPath() const;
    virtual void SetFinalPath(const std::string& value);
    virtual std::string GetFinalPath() const;
    // Without waiting.
    virtual int32_t GetResult() const;
    virtual void SetTaskId(const int64_t& value);
    virtual int64_t GetTaskId() const;
    virtual void SetPartCount(const int32_t& value);
    virtual int32_t GetPartCount() const;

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
