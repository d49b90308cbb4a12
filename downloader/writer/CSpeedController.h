#pragma once

#include <Poco/SharedPtr.h>

#include <vector>

#include "common/CMutex.h"
#include "downloader/writer/ISpeedControl.h"

namespace downloader {

// All methods are safe to call from any thread; the mutex is held while the
// controls are called, so the lock order is always controller, then worker.
//
// A task's total speed limit (KiB/s) and switch, shared evenly among the
// registered workers that are downloading.
class CSpeedController {
  public:
    static constexpr double kDefaultSpeedLimit = 400.0;

    CSpeedController();
    ~CSpeedController();

    CSpeedController(const CSpeedController&) = delete;
    CSpeedController& operator=(const CSpeedController&) = delete;

    // Gives the control the current switch, adds it, then redistributes.
    void Register(const Poco::SharedPtr<ISpeedControl>& control) EXCLUDES(mutex_);
    // Total / number downloading to every registered control; nothing when
    // none is downloading.
    void Redistribute() EXCLUDES(mutex_);
    void SetEnabled(bool enabled) EXCLUDES(mutex_);
    // Stores the total; takes effect at the next Redistribute.
    void SetSpeedLimit(double limit) EXCLUDES(mutex_);
    void Clear() EXCLUDES(mutex_);

    double GetSpeedLimit() const;
    bool IsEnabled() const;

  private:
    mutable common::CMutex mutex_;
    double speedLimit_ GUARDED_BY(mutex_) = kDefaultSpeedLimit;
    bool enabled_ GUARDED_BY(mutex_) = false;
    std::vector<Poco::SharedPtr<ISpeedControl>> controls_ GUARDED_BY(mutex_);
};

}  // namespace downloader
