/*
 * Stores each finished-download report with the id of the thread that sent it, and wakes every
 * waiter so a test can block until a given count has arrived.
 */
#include "DownloadRecorder.h"

#include <chrono>
#include <utility>

namespace apptest {

void DownloadRecorder::OnPackageDownloadFinished(webinstaller::DownloadErrors errors) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(Report{std::move(errors), std::this_thread::get_id()});
    changed_.notify_all();
}

bool DownloadRecorder::WaitForReports(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so reports already recorded return at once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return reports_.size() >= count; });
}

std::vector<DownloadRecorder::Report> DownloadRecorder::Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

}  // namespace apptest
