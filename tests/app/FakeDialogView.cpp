/*
 * Implements a dialog view without a toolkit. Timers and posted messages live in mutex-guarded
 * containers that any thread may fill and the test reads. The modal run, the stop question and the
 * error answers follow the test's hooks and queued answers.
 */
#include "FakeDialogView.h"

#include <chrono>

namespace apptest {

void FakeDialogView::SetTimer(int id, int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting an id that is already running replaces its period.
    timers_[id] = milliseconds;
}

void FakeDialogView::KillTimer(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
}

void FakeDialogView::PostMessage(int message) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(message);
    posted_.notify_all();
}

int FakeDialogView::RunModal(webinstaller::IDialogHandler& handler) {
    if (onRunModal) {
        onRunModal(handler);
    } else {
        handler.OnInitDialog();
    }
    // Returns kCancel whatever the hook did.
    return kCancel;
}

bool FakeDialogView::ConfirmStop() {
    // Counted even when onConfirmStop is set, so a test can check how often the dialog asked.
    ++stopQuestions;
    return onConfirmStop ? onConfirmStop() : true;
}

webinstaller::IDialogView::ErrorAnswer FakeDialogView::ShowError(const ErrorReport& report) {
    errors.push_back(report);
    if (onShowError) {
        onShowError(report);
    }
    if (errorAnswers.empty()) {
        return ErrorAnswer::Close;
    }
    const ErrorAnswer answer = errorAnswers.front();
    errorAnswers.pop_front();
    return answer;
}

int FakeDialogView::TimerPeriod(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = timers_.find(id);
    return found == timers_.end() ? 0 : found->second;
}

int FakeDialogView::TakePosted(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives -1 only if the queue is still empty at the timeout; a message already queued is taken
    // at once.
    if (!posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !queue_.empty(); })) {
        return -1;
    }
    const int message = queue_.front();
    queue_.pop_front();
    return message;
}

std::vector<int> FakeDialogView::Posted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<int>(queue_.begin(), queue_.end());
}

}  // namespace apptest
