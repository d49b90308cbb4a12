/*
 * Each report bumps the count and records the reporting thread under one mutex, then wakes every
 * waiter. WaitForReport blocks on the condition variable until the count passes zero or the time
 * runs out. Count and Thread read the same fields under the same lock.
 */
#include "InstallRecorder.h"

#include <chrono>

namespace apptest {

void InstallRecorder::OnPackageInstallFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
}

bool InstallRecorder::WaitForReport(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so a report that arrived earlier returns true at
    // once; it also absorbs spurious wake-ups.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return count_ > 0; });
}

int InstallRecorder::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

std::thread::id InstallRecorder::Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
}

}  // namespace apptest
