#pragma once

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>

#include "downloader/writer/CWriteGate.h"
#include "downloader/writer/CWriteRequest.h"
#include "downloader/writer/ISpeedControl.h"

namespace downloader {

// AdjustReadSize and TakePause run on the worker's own thread; the limit, the
// switch and the pause are atomics that any thread may set, and Wake may be
// called from any thread.
//
// A worker's share of the speed limit, turned into the size of its next read
// and, while it still runs ahead, into a pause before that read. Speeds are in
// KiB per second. Also the worker's gate into its writer's queue, whose wait
// for room Wake ends like the pause.
class CSpeedControlImpl : public ISpeedControl {
  public:
    // Without a limit every read may fill a whole write request.
    static constexpr int64_t kDefaultMaxReadSize = CWriteRequest::kBufferSize;
    static constexpr int64_t kDefaultMinReadSize = 1;

    CSpeedControlImpl();
    ~CSpeedControlImpl() override;

    CSpeedControlImpl(const CSpeedControlImpl&) = delete;
    CSpeedControlImpl& operator=(const CSpeedControlImpl&) = delete;

    void SetSpeedLimit(double limit) override;
    void SetLimitEnabled(bool enabled) override;
    bool IsLimitEnabled() const override;

    double GetSpeedLimit() const;
    int32_t GetPauseTime() const;
    void SetMaxReadSize(const int64_t& value);
    int64_t GetMaxReadSize() const;
    void SetMinReadSize(const int64_t& value);
    int64_t GetMinReadSize() const;
    void SetPauseTime(const int32_t& value);

    // The read size to use after reading with size n at the measured speed s.
    // Records a pause (and carries the excess into the next call) when even
    // the new size is predicted to run above the limit.
    int64_t AdjustReadSize(int64_t n, double s);
    // Waits out the pending pause. True when the wake-up event cut it short.
    bool TakePause();

    // Sets the wake-up event: the current pause and every later one end at
    // once, and so does a wait for room in the writer's queue (until the
    // gate is reset).
    void Wake();
    CWriteGate& GetWriteGate() { return writeGate_; }

  private:
    // Any thread.
    std::atomic<double> speedLimit_{0.0};
    std::atomic<bool> limitEnabled_{false};
    std::atomic<int32_t> pauseTime_{0};
    Poco::Event wake_{Poco::Event::EVENT_MANUALRESET};
    CWriteGate writeGate_;

    // Constant after construction (nothing changes the bounds later).
    int64_t maxReadSize_ = kDefaultMaxReadSize;
    int64_t minReadSize_ = kDefaultMinReadSize;

    // Worker thread only.
    double carry_ = 0.0;
    double referenceSpeed_ = 0.0;
};

}  // namespace downloader
