#pragma once

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <vector>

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
    void Register(const Poco::SharedPtr<ISpeedControl>& control);
    // Total / number downloading to every registered control; nothing when
    // none is downloading.
    void Redistribute();
    void SetEnabled(bool enabled);
    // Stores the total; takes effect at the next Redistribute.
    void SetSpeedLimit(double limit);
    void Clear();

    double GetSpeedLimit() const;
    bool IsEnabled() const;

  private:
    mutable Poco::Mutex mutex_;
    // Guarded by mutex_.
    double speedLimit_ = kDefaultSpeedLimit;
    bool enabled_ = false;
    std::vector<Poco::SharedPtr<ISpeedControl>> controls_;
};

}  // namespace downloader
