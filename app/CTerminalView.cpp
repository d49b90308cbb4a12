/*
 * Shows the progress dialog as lines on a text stream and runs the dialog's event loop over a
 * mutex-guarded queue of posted messages and a map of timers. Message, status and error text is
 * written as whole lines; on a terminal Refresh leaves its progress line open for rewriting, so
 * EndLine closes it before anything else is written. RunModal calls OnInitDialog, then handles
 * posted messages first and in order, otherwise the timer due soonest, otherwise sleeps on wake_.
 * The mutex is released around every handler call, so handlers may post messages or set timers
 * without deadlocking.
 */
#include "app/CTerminalView.h"

#include <unistd.h>

#include <iostream>

#include "app/Translation.h"

namespace webinstaller {

// The stream counts as interactive only when standard error is a terminal.
CTerminalView::CTerminalView() : CTerminalView(std::cerr, ::isatty(STDERR_FILENO) == 1) {}

CTerminalView::CTerminalView(std::ostream& out, bool interactive)
    : out_(out), interactive_(interactive) {}

void CTerminalView::SetTitle(const std::string&) {}

void CTerminalView::SetMessage(const std::string& message) {
    // Unlike SetStatus, the message is written even after Hide.
    EndLine();
    out_ << message << std::endl;
}

void CTerminalView::SetProgressRange(int, int) {}

void CTerminalView::SetProgress(int) {}

void CTerminalView::SetPercentText(const std::string& text) {
    percentText_ = text;
}

void CTerminalView::SetStatus(const std::string& text) {
    if (hidden_) {
        return;
    }
    EndLine();
    out_ << text << std::endl;
}

void CTerminalView::SetDetail(const std::string& text) {
    detail_ = text;
}

IDialogView::ErrorAnswer CTerminalView::ShowError(const ErrorReport& report) {
    EndLine();
    out_ << report.primary << "\n"
         << report.secondary << "\n"
         << Tr("Log:") << " " << report.logPath << std::endl;
    // No question is asked: the report is printed and the answer is always Close.
    return ErrorAnswer::Close;
}

void CTerminalView::Refresh() {
    if (hidden_) {
        return;
    }
    const std::string line =
        Tr("Progress: ") + percentText_ + (detail_.empty() ? "" : " (" + detail_ + ")");
    if (interactive_) {
        // Clear what a longer line left behind.
        out_ << "\r" << line << "    \r" << line << std::flush;
        lineOpen_ = true;
    } else if (line != lastLine_) {
        // A log of what changed: the same line again says nothing new.
        out_ << line << std::endl;
        lastLine_ = line;
    }
}

// After Hide, Refresh and SetStatus write nothing, but SetMessage and ShowError still do.
void CTerminalView::Hide() {
    EndLine();
    hidden_ = true;
}

void CTerminalView::EndLine() {
    if (lineOpen_) {
        out_ << std::endl;
        lineOpen_ = false;
    }
}

void CTerminalView::SetTimer(int id, int milliseconds) {
    common::CLock lock(mutex_);
    const std::chrono::milliseconds period(milliseconds);
    // Setting an id that already exists replaces that timer; the first firing comes one period
    // from now, and the notify makes a waiting RunModal find the earliest timer again.
    timers_[id] = Timer{period, Clock::now() + period};
    wake_.notify_all();
}

void CTerminalView::KillTimer(int id) {
    common::CLock lock(mutex_);
    timers_.erase(id);
}

void CTerminalView::PostMessage(int message) {
    common::CLock lock(mutex_);
    posted_.push_back(message);
    wake_.notify_all();
}

int CTerminalView::RunModal(IDialogHandler& handler) {
    handler.OnInitDialog();
    // Locked by hand rather than by a scoped lock because the loop must unlock around each handler
    // call.
    mutex_.lock();
    for (;;) {
        if (!posted_.empty()) {
            const int message = posted_.front();
            posted_.pop_front();
            // The close message is taken off the queue; messages posted after it stay unhandled.
            if (message == kCloseMessage) {
                break;
            }
            mutex_.unlock();
            handler.OnMessage(message);
            mutex_.lock();
            continue;
        }
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            // The strict `<` keeps the lower id when two timers are due at the same time, since
            // the map iterates in id order.
            if (next == timers_.end() || it->second.due < next->second.due) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            // With no timers the loop sleeps until PostMessage or SetTimer notifies it; a spurious
            // wake-up simply runs the loop again.
            wake_.wait(mutex_);
        } else if (Clock::now() >= next->second.due) {
            const int id = next->first;
            // The next due time is set before the unlock, while `next` is still valid, because the
            // handler may kill this timer; it counts from now, so a late firing does not cause a
            // burst of catch-up calls.
            next->second.due = Clock::now() + next->second.period;
            mutex_.unlock();
            handler.OnTimer(id);
            mutex_.lock();
        } else {
            // A copy: another thread may kill the timer while this one waits.
            const Clock::time_point due = next->second.due;
            wake_.wait_until(mutex_, due);
        }
    }
    mutex_.unlock();
    EndLine();
    return kCancel;
}

}  // namespace webinstaller
