#include "downloader/writer/CSpeedController.h"

namespace downloader {

CSpeedController::CSpeedController() = default;

CSpeedController::~CSpeedController() = default;

void CSpeedController::Register(const Poco::SharedPtr<ISpeedControl>& control) {
    {
        Poco::Mutex::ScopedLock lock(mutex_);
        controls_.push_back(control);
        controls_.back()->SetLimitEnabled(enabled_);
    }
    Redistribute();
}

void CSpeedController::Redistribute() {
    Poco::Mutex::ScopedLock lock(mutex_);
    int downloading = 0;
    for (auto& control : controls_) {
        if (control->IsDownloading()) {
            ++downloading;
        }
    }
    if (downloading == 0) {
        return;
    }
    const double share = speedLimit_ / downloading;
    for (auto& control : controls_) {
        control->SetSpeedLimit(share);
    }
}

void CSpeedController::SetEnabled(bool enabled) {
    Poco::Mutex::ScopedLock lock(mutex_);
    enabled_ = enabled;
    for (auto& control : controls_) {
        control->SetLimitEnabled(enabled);
    }
}

void CSpeedController::SetSpeedLimit(double limit) {
    Poco::Mutex::ScopedLock lock(mutex_);
    speedLimit_ = limit;
}

void CSpeedController::Clear() {
    Poco::Mutex::ScopedLock lock(mutex_);
    controls_.clear();
}

double CSpeedController::GetSpeedLimit() const {
    Poco::Mutex::ScopedLock lock(mutex_);
    return speedLimit_;
}

bool CSpeedController::IsEnabled() const {
    Poco::Mutex::ScopedLock lock(mutex_);
    return enabled_;
}

}  // namespace downloader
