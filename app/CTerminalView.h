#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>

#include "app/IDialogView.h"
#include "common/CMutex.h"

namespace webinstaller {

// The setters and RunModal run on the dialog's thread (the one that calls
// RunModal); SetTimer, KillTimer and PostMessage are safe from any thread.
// The progress dialog without a display: the message, each state line, then
// a progress line "Progress: 37% (12.3 MB of 40.0 MB — …)" on a stream
// (standard error), rewritten in place on a terminal and one line per
// refresh otherwise. Nobody answers questions here: the download stops when
// asked to (Ctrl+C ends the program, and the next start resumes), and a
// failure is written out and ends the dialog.
class CTerminalView : public IDialogView {
  public:
    // Standard error, rewritten in place when it is a terminal.
    CTerminalView();
    CTerminalView(std::ostream& out, bool interactive);

    void SetTitle(const std::string& title) override;
    void SetMessage(const std::string& message) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgress(int position) override;
    void SetPercentText(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    bool ConfirmStop() override { return true; }
    ErrorAnswer ShowError(const ErrorReport& report) override;
    void Refresh() override;
    void Hide() override;

    void SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void PostMessage(int message) override;

    int RunModal(IDialogHandler& handler) override;

    IMessageBox& GetMessageBox() override { return messageBox_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    void EndLine();

    // Constant after construction.
    std::ostream& out_;
    const bool interactive_;
    CStderrMessageBox messageBox_;

    // Dialog's thread only.
    std::string percentText_ = "0%";
    std::string detail_;
    std::string lastLine_;
    bool lineOpen_ = false;
    bool hidden_ = false;

    common::CMutex mutex_;
    std::condition_variable_any wake_;  // waited on with mutex_
    std::deque<int> posted_ GUARDED_BY(mutex_);
    std::map<int, Timer> timers_ GUARDED_BY(mutex_);
};

}  // namespace webinstaller
