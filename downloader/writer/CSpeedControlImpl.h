#pragma once

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>

#include "downloader/writer/CWriteGate.h"
#include "downloader/writer/ISpeedControl.h"

namespace downloader {

// TakeAllowance, Plan and Spend run on the worker's own thread; the limit and
// the switch are atomics that any thread may set, and Wake may be called from
// any thread.
//
// A worker's share of the speed limit (KiB per second), kept as a token
// bucket: a read may take what the bucket holds, and when it holds less than
// a quantum (kQuantumMicros at the limit, within kMinQuantum and kMaxQuantum
// bytes) the worker sleeps until it does. So a limited worker reads a few
// times a second in reads of a useful size and otherwise sleeps, instead of
// reading byte by byte. The bucket holds at most one quantum, so a pause does
// not turn into a burst. Also the worker's gate into its writer's queue,
// whose wait for room Wake ends like the sleep.
class CSpeedControlImpl : public ISpeedControl {
  public:
    static constexpr int64_t kQuantumMicros = 200 * 1000;
    static constexpr int64_t kMinQuantum = 1;
    static constexpr int64_t kMaxQuantum = 64 * 1024;

    // What the bucket allows now: `bytes` for the next read, else (0 bytes)
    // the microseconds until a quantum is there.
    struct Allowance {
        int64_t bytes = 0;
        int64_t waitMicros = 0;
    };

    CSpeedControlImpl();
    ~CSpeedControlImpl() override;

    CSpeedControlImpl(const CSpeedControlImpl&) = delete;
    CSpeedControlImpl& operator=(const CSpeedControlImpl&) = delete;

    void SetSpeedLimit(double limit) override;
    void SetLimitEnabled(bool enabled) override;
    bool IsLimitEnabled() const override;

    double GetSpeedLimit() const;
    // A limit is set and switched on.
    bool IsLimited() const;

    // At `nowMicros` (a steady clock): how much of `wanted` (> 0) bytes the
    // next read may take; all of it without a limit.
    Allowance Plan(int64_t wanted, int64_t nowMicros);
    // A read took n bytes of what Plan allowed.
    void Spend(int64_t n);
    // Plan on the steady clock, sleeping until the bucket allows a read: the
    // bytes it may take, 0 when the wake-up event ended the sleep.
    int64_t TakeAllowance(int64_t wanted);

    // Sets the wake-up event: the current sleep and every later one end at
    // once, and so does a wait for room in the writer's queue (until the
    // gate is reset).
    void Wake();
    CWriteGate& GetWriteGate() { return writeGate_; }

  private:
    // Any thread.
    std::atomic<double> speedLimit_{0.0};
    std::atomic<bool> limitEnabled_{false};
    Poco::Event wake_{Poco::Event::EVENT_MANUALRESET};
    CWriteGate writeGate_;

    // Worker thread only: the bucket's bytes as of stamp_ (-1: not started).
    double tokens_ = 0.0;
    int64_t stamp_ = -1;
};

}  // namespace downloader
