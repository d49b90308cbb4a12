#pragma once

#include <string>

#include "app/IDialogHandler.h"
#include "app/IMessageBox.h"

namespace webinstaller {

// The controls setters, Hide, Refresh, the questions and RunModal belong to
// the dialog's thread; SetTimer, KillTimer and PostMessage may be called from
// any thread. The toolkit side of the progress dialog: a window (or a
// terminal) with a title, a two-line message, a state line, a percentage, a
// progress bar with a line of numbers under it and a Cancel button, timers
// and posted messages delivered on the dialog's thread.
//
// A question (ConfirmStop, ShowError) waits for its answer in a loop of its
// own: timers and posted messages still reach the handler meanwhile.
class IDialogView {
  public:
    // Posting it ends the modal loop.
    static constexpr int kCloseMessage = 0x0010;
    // The cancel answer of RunModal (Escape, the close message).
    static constexpr int kCancel = 2;

    virtual ~IDialogView() = default;

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetMessage(const std::string& message) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void SetPercentText(const std::string& text) = 0;
    // What the installer is doing ("Downloading…").
    virtual void SetStatus(const std::string& text) = 0;
    // The numbers under the bar: received, total, speed, time left.
    virtual void SetDetail(const std::string& text) = 0;
    // Whether Cancel can stop anything (not once the download has ended).
    virtual void SetCancellable(bool cancellable) { static_cast<void>(cancellable); }
    // Shows what the setters changed now.
    virtual void Refresh() = 0;
    virtual void Hide() = 0;

    // Fires OnTimer(id) every `milliseconds` until killed; setting an id again
    // replaces its timer.
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    // Queues the message for the dialog's thread; never delivers it within
    // the call.
    virtual void PostMessage(int message) = 0;

    // Calls the handler's OnInitDialog, shows the view and delivers timers
    // and messages until the close message or the user ends it.
    virtual int RunModal(IDialogHandler& handler) = 0;

    // Asks whether to stop the download: true to stop.
    virtual bool ConfirmStop() = 0;

    // A failure as the user is told: what happened, why and what to do,
    // and the log that has the details.
    struct ErrorReport {
        std::string primary;
        std::string secondary;
        std::string logPath;
    };
    enum class ErrorAnswer { Retry, Close };
    virtual ErrorAnswer ShowError(const ErrorReport& report) = 0;

    // Before the dialog: asks whether to start again as administrator; true
    // to do so. A view that cannot ask answers false.
    virtual bool AskRestartAsAdministrator(const std::string& primary,
                                           const std::string& secondary) {
        static_cast<void>(primary);
        static_cast<void>(secondary);
        return false;
    }

    virtual IMessageBox& GetMessageBox() = 0;
    // Whether the view is a window on a display (the terminal view is not).
    virtual bool IsWindow() const { return false; }
};

}  // namespace webinstaller
