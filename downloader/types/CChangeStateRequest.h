#pragma once

#include <Poco/Event.h>
#include <Poco/SharedPtr.h>

#include <cstdint>

#include "downloader/types/CInfo.h"

namespace downloader {

// Immutable after construction except SetDoneEvent (called by the poster
// before queueing); held through Poco::SharedPtr by the queue and the taker.
//
// One command for a connection worker. When the last holder drops it, the
// done event (if any) is set, so a poster can wait for the command to be
// taken.
class CChangeStateRequest {
  public:
    enum Type : int32_t { Start = 0, Stop = 1, Quit = 2, Abort = 3 };

    explicit CChangeStateRequest(int32_t type);
    // A Start command carrying a job.
    explicit CChangeStateRequest(const Poco::SharedPtr<CInfo>& job);
    ~CChangeStateRequest();

    CChangeStateRequest(const CChangeStateRequest&) = delete;
    CChangeStateRequest& operator=(const CChangeStateRequest&) = delete;

    void SetDoneEvent(const Poco::SharedPtr<Poco::Event>& done);
    Poco::SharedPtr<CInfo> GetJob() const { return job_; }
    int32_t GetType() const { return type_; }

  private:
    int32_t type_;
    Poco::SharedPtr<CInfo> job_;
    Poco::SharedPtr<Poco::Event> done_;
};

using ChangeStateRequestPtr = Poco::SharedPtr<CChangeStateRequest>;

}  // namespace downloader
