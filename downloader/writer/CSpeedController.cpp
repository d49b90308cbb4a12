/*
 * Splits one overall speed limit evenly among the registered controls and keeps each control's
 * limit switch in step with its own. SetSpeedLimit only stores the limit; the controls get it at
 * the next Redistribute.
 */
#include "downloader/writer/CSpeedController.h"

namespace downloader {

CSpeedController::CSpeedController() = default;

CSpeedController::~CSpeedController() = default;

void CSpeedController::Register(const Poco::SharedPtr<ISpeedControl>& control) {
    {
        common::CLock lock(mutex_);
        controls_.push_back(control);
        // A new control takes the current switch state before it gets a share.
        controls_.back()->SetLimitEnabled(enabled_);
    }
    Redistribute();
}

void CSpeedController::Redistribute() {
    common::CLock lock(mutex_);
    int downloading = 0;
    for (auto& control : controls_) {
        if (control->IsDownloading()) {
            ++downloading;
        }
    }
    if (downloading == 0) {
        // With no control downloading, every share stays as it was.
        return;
    }
    // Every control, downloading or not, gets the share: a limit of 300 with 3 downloading gives
    // each 100.
    const double share = speedLimit_ / downloading;
    for (auto& control : controls_) {
        control->SetSpeedLimit(share);
    }
}

void CSpeedController::SetEnabled(bool enabled) {
    common::CLock lock(mutex_);
    enabled_ = enabled;
    for (auto& control : controls_) {
        control->SetLimitEnabled(enabled);
    }
}

void CSpeedController::SetSpeedLimit(double limit) {
    common::CLock lock(mutex_);
    speedLimit_ = limit;
}

void CSpeedController::Clear() {
    common::CLock lock(mutex_);
    controls_.clear();
}

double CSpeedController::GetSpeedLimit() const {
    common::CLock lock(mutex_);
    return speedLimit_;
}

bool CSpeedController::IsEnabled() const {
    common::CLock lock(mutex_);
    return enabled_;
}

}  // namespace downloader
