#include "downloader/writer/CSpeedControlImpl.h"

#include <cmath>
#include <limits>

namespace downloader {

namespace {

// ceil(q) as a signed 64-bit count. A quotient that is not finite (speed 0)
// yields the smallest value, so the caller clamps it to the minimum read
// size; a finite one beyond the range saturates.
int64_t CeilToInt64(double q) {
    if (!std::isfinite(q)) {
        return std::numeric_limits<int64_t>::min();
    }
    const double c = std::ceil(q);
    if (c >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (c <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(c);
}

}  // namespace

CSpeedControlImpl::CSpeedControlImpl() = default;

CSpeedControlImpl::~CSpeedControlImpl() = default;

void CSpeedControlImpl::SetSpeedLimit(double limit) {
    speedLimit_.store(limit);
}

void CSpeedControlImpl::SetLimitEnabled(bool enabled) {
    limitEnabled_.store(enabled);
}

bool CSpeedControlImpl::IsLimitEnabled() const {
    return limitEnabled_.load();
}

double CSpeedControlImpl::GetSpeedLimit() const {
    return speedLimit_.load();
}

int32_t CSpeedControlImpl::GetPauseTime() const {
    return pauseTime_.load();
}

void CSpeedControlImpl::SetMaxReadSize(const int64_t& value) {
    maxReadSize_ = value;
}

int64_t CSpeedControlImpl::GetMaxReadSize() const {
    return maxReadSize_;
}

void CSpeedControlImpl::SetMinReadSize(const int64_t& value) {
    minReadSize_ = value;
}

int64_t CSpeedControlImpl::GetMinReadSize() const {
    return minReadSize_;
}

void CSpeedControlImpl::SetPauseTime(const int32_t& value) {
    pauseTime_.store(value);
}

int64_t CSpeedControlImpl::AdjustReadSize(int64_t n, double s) {
    s += carry_;
    carry_ = 0.0;
    if (n == 1) {
        referenceSpeed_ = s;
    }
    // The base's own switch: a worker's backlog throttle writes it directly
    // while its overriding IsLimitEnabled reports the saved one.
    const double limit = speedLimit_.load();
    if (!limitEnabled_.load() || !(limit > 0.0)) {
        return maxReadSize_;
    }
    const int64_t k = s >= referenceSpeed_ ? CeilToInt64(limit * static_cast<double>(n) / s) : 1;
    const double predicted = s * static_cast<double>(k) / static_cast<double>(n);
    if (predicted > limit) {
        carry_ = predicted - limit;
        const int32_t pause =
            static_cast<int32_t>(std::floor((predicted - limit) * 1000.0 / predicted + 0.5));
        SetPauseTime(pause);
    }
    if (k < minReadSize_) {
        return minReadSize_;
    }
    if (k > maxReadSize_) {
        return maxReadSize_;
    }
    return k;
}

bool CSpeedControlImpl::TakePause() {
    const int32_t pause = pauseTime_.load();
    if (!limitEnabled_.load() || pause <= 0) {
        return false;
    }
    const bool woken = wake_.tryWait(pause);
    pauseTime_.store(0);
    return woken;
}

void CSpeedControlImpl::Wake() {
    wake_.set();
    writeGate_.Wake();
}

}  // namespace downloader
