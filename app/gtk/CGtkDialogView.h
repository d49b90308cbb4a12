#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "app/IDialogView.h"
#include "app/gtk/CGtkMessageBox.h"
#include "common/CMutex.h"

namespace webinstaller {

// The widget setters, Hide, Refresh, RunModal and EndModal belong to the GTK
// main thread; SetTimer, KillTimer and PostMessage are safe from any thread.
// The progress dialog as a GTK 3 window laid out in boxes (GNOME's spacing:
// 18 pixels around, 6 and 12 between): the two-line message, the state line,
// "Progress: " and the percentage, the progress bar (named for assistive
// technologies, the numbers as its description), the numbers under it, and
// a Cancel button. Cancel, Escape and the window's close button all ask the
// handler (OnCancel), which decides; the questions are message dialogs
// attached to the window (transient, modal, centred on it).
//
// Timers are GLib timeout sources and posted messages idle sources on the
// default main context, so they are delivered on the main thread. A message
// still queued when the view is gone is dropped.
class CGtkDialogView : public IDialogView {
  public:
    // Initialises GTK; null when no display can be opened.
    static std::unique_ptr<IDialogView> Open();

    // GTK must be initialised.
    CGtkDialogView();
    ~CGtkDialogView() override;
    CGtkDialogView(const CGtkDialogView&) = delete;
    CGtkDialogView& operator=(const CGtkDialogView&) = delete;

    void SetTitle(const std::string& title) override;
    void SetMessage(const std::string& message) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgress(int position) override;
    void SetPercentText(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    void SetCancellable(bool cancellable) override;
    bool ConfirmStop() override;
    ErrorAnswer ShowError(const ErrorReport& report) override;
    bool AskRestartAsAdministrator(const std::string& primary,
                                   const std::string& secondary) override;
    void Refresh() override;
    void Hide() override;

    void SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void PostMessage(int message) override;

    int RunModal(IDialogHandler& handler) override;
    // Ends the modal loop with that answer.
    void EndModal(int result);

    IMessageBox& GetMessageBox() override { return messageBox_; }
    bool IsWindow() const override { return true; }

    GtkWidget* GetWindow() const { return window_; }
    GtkWidget* GetMessageLabel() const { return message_; }
    GtkWidget* GetProgressLabel() const { return progressLabel_; }
    GtkWidget* GetPercentLabel() const { return percent_; }
    GtkWidget* GetProgressBar() const { return progressBar_; }
    GtkWidget* GetStatusLabel() const { return status_; }
    GtkWidget* GetDetailLabel() const { return detail_; }
    GtkWidget* GetCancelButton() const { return cancel_; }

  private:
    struct Timer;
    struct Posted;

    void Build();
    GtkWidget* AddLabel(GtkWidget* box, const char* text);
    void AskToCancel();
    // A message dialog attached to the window.
    GtkWidget* NewQuestion(GtkMessageType type, const std::string& primary,
                           const std::string& secondary);
    // Adds the two answers (no, then yes), runs the question and destroys
    // it: true for yes.
    static bool Ask(GtkWidget* question, const std::string& no, const std::string& yes,
                    bool yesByDefault);
    static void OnCancelClicked(GtkButton* button, gpointer data);
    static gboolean OnTimerElapsed(gpointer data);
    static gboolean OnPosted(gpointer data);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data);
    static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer data);

    // Main thread only.
    GtkWidget* window_ = nullptr;
    GtkWidget* message_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* progressLabel_ = nullptr;
    GtkWidget* percent_ = nullptr;
    GtkWidget* progressBar_ = nullptr;
    GtkWidget* detail_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    CGtkMessageBox messageBox_;
    int lower_ = 0;
    int upper_ = 100;
    IDialogHandler* handler_ = nullptr;
    GMainLoop* loop_ = nullptr;
    int result_ = kCancel;
    // Posted messages hold it; reset when the view goes.
    std::shared_ptr<CGtkDialogView*> self_;

    common::CMutex mutex_;
    // Timer id -> GLib source id.
    std::map<int, guint> timers_ GUARDED_BY(mutex_);
};

}  // namespace webinstaller
