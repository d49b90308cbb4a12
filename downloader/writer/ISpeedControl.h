#pragma once

namespace downloader {

// Implementations state their own thread rules; the controller calls the
// setters from the task's threads, the receive loop reads on the worker thread.
//
// What the task's speed controller needs from a worker: a share of the total
// limit, the on/off switch and whether the worker is downloading right now.
class ISpeedControl {
  public:
    virtual ~ISpeedControl() = default;

    // KiB per second.
    virtual void SetSpeedLimit(double limit) = 0;
    virtual void SetLimitEnabled(bool enabled) = 0;
    virtual bool IsDownloading() const = 0;
    virtual bool IsLimitEnabled() const = 0;
};

}  // namespace downloader
