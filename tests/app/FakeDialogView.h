#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/IDialogView.h"

namespace apptest {

// Records the texts it is asked to show.
class RecordingMessageBox : public webinstaller::IMessageBox {
  public:
    void Show(const std::string& text, const std::string&, Icon) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The setters run on the test thread; SetTimer, KillTimer and PostMessage
// may come from any thread. A dialog view without a toolkit: it records what
// the dialog shows, the timers it sets and the messages it posts, and
// delivers nothing by itself (the test calls the dialog's handlers).
class FakeDialogView : public webinstaller::IDialogView {
  public:
    void SetTitle(const std::string& title) override { this->title = title; }
    void SetMessage(const std::string& message) override { this->message = message; }
    void SetProgressRange(int lower, int upper) override {
        this->lower = lower;
        this->upper = upper;
    }
    void SetProgress(int position) override { this->position = position; }
    void SetPercentText(const std::string& text) override { percent = text; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetDetail(const std::string& text) override { detail = text; }
    // Asks onConfirmStop (stop when unset).
    bool ConfirmStop() override;
    // Records the report and answers from `errorAnswers` (Close when empty).
    ErrorAnswer ShowError(const ErrorReport& report) override;
    void Refresh() override { ++refreshes; }
    void Hide() override { hidden = true; }

    void SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void PostMessage(int message) override;
    int RunModal(webinstaller::IDialogHandler& handler) override;
    webinstaller::IMessageBox& GetMessageBox() override { return box_; }

    // The period of a running timer, 0 when it is not running.
    int TimerPeriod(int id);
    // Waits for the next posted message and takes it; -1 after timeoutMs.
    int TakePosted(int timeoutMs);
    // The messages posted and not taken yet.
    std::vector<int> Posted();

    // Dialog's (test) thread only.
    std::string title;
    std::string message;
    std::string percent = "0%";
    int lower = 0;
    int upper = 0;
    int position = 0;
    int refreshes = 0;
    std::vector<std::string> statuses;
    std::string detail;
    std::function<bool()> onConfirmStop;
    int stopQuestions = 0;
    std::vector<ErrorReport> errors;
    std::deque<ErrorAnswer> errorAnswers;
    // Called within ShowError, before it answers.
    std::function<void(const ErrorReport&)> onShowError;
    bool hidden = false;
    // RunModal's loop when set (else it only calls OnInitDialog).
    std::function<void(webinstaller::IDialogHandler&)> onRunModal;
    // The message boxes shown, in order.
    const std::vector<std::string>& Shown() const { return box_.texts; }

  private:
    RecordingMessageBox box_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<int> queue_;
    std::map<int, int> timers_;
};

}  // namespace apptest
