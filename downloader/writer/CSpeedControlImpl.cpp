/*
 * Paces one worker's reads with a token bucket. Plan refills the bucket from the elapsed
 * steady-clock time and either grants bytes or says how long to wait, Spend charges what the read
 * really took, and TakeAllowance sleeps on the wake event between plans.
 */
#include "downloader/writer/CSpeedControlImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace downloader {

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

bool CSpeedControlImpl::IsLimited() const {
    return limitEnabled_.load() && speedLimit_.load() > 0.0;
}

CSpeedControlImpl::Allowance CSpeedControlImpl::Plan(int64_t wanted, int64_t nowMicros) {
    Allowance allowance;
    if (!IsLimited()) {
        stamp_ = -1;  // a limit switched on later starts with a full bucket
        allowance.bytes = wanted;
        return allowance;
    }
    // The limit is in KiB per second: e.g. 100 gives 0.1024 bytes per microsecond and a 200 ms
    // quantum of 20480 bytes.
    const double perMicro = speedLimit_.load() * 1024.0 / 1e6;
    const double quantum =
        std::clamp(perMicro * static_cast<double>(kQuantumMicros), static_cast<double>(kMinQuantum),
                   static_cast<double>(kMaxQuantum));
    if (stamp_ < 0) {
        tokens_ = quantum;
    } else if (nowMicros > stamp_) {
        tokens_ = std::min(quantum, tokens_ + perMicro * static_cast<double>(nowMicros - stamp_));
    }
    // A clock reading older than stamp_ neither refills the bucket nor moves the stamp back.
    stamp_ = std::max(stamp_, nowMicros);
    // A read smaller than a quantum waits only for its own size.
    const double need = std::min(quantum, static_cast<double>(wanted));
    if (tokens_ >= need) {
        allowance.bytes = std::min(wanted, static_cast<int64_t>(tokens_));
        return allowance;
    }
    // E.g. a need of 20480 with 10240 tokens at 0.1024 bytes per microsecond waits 100000
    // microseconds.
    allowance.waitMicros = static_cast<int64_t>(std::ceil((need - tokens_) / perMicro));
    return allowance;
}

void CSpeedControlImpl::Spend(int64_t n) {
    // Without a limit the bucket is not running, so nothing is charged.
    if (stamp_ >= 0) {
        tokens_ -= static_cast<double>(n);
    }
}

int64_t CSpeedControlImpl::TakeAllowance(int64_t wanted) {
    for (;;) {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const Allowance allowance = Plan(wanted, now);
        if (allowance.bytes > 0) {
            return allowance.bytes;
        }
        // Whole milliseconds, rounded up: the sleep never ends early.
        const long millis = static_cast<long>((allowance.waitMicros + 999) / 1000);
        // At least 1 ms, even when the wait rounds down to nothing.
        if (wake_.tryWait(std::max(millis, 1L))) {
            return 0;
        }
    }
}

void CSpeedControlImpl::Wake() {
    wake_.set();
    writeGate_.Wake();
}

}  // namespace downloader
