/*
 * Implements the installer's progress dialog on GTK 3. The constructor lays out the widgets once
 * through Build, the setters change them, and RunModal runs a GLib main loop until EndModal quits
 * it. Timers and posted messages become GLib sources whose callbacks pass on to the handler
 * RunModal was given, and only while it runs. A posted message carries a shared pointer to the
 * view, which the destructor clears, so a message delivered after the view is gone does nothing.
 * Cancel, Escape and closing the window all go to the handler's OnCancel.
 */
#include "app/gtk/CGtkDialogView.h"

#include <algorithm>

#include "app/Translation.h"

extern "C" GResource* webinstaller_icon_get_resource(void);

namespace webinstaller {

namespace {

const char kIconPath[] = "/webinstaller/installer-icon.png";

// Reads the PNG from the resource bundle, scaled to size by size with its aspect kept. Null when
// the stream or the image cannot be had; the caller owns the returned reference.
GdkPixbuf* LoadIcon(int size) {
    GInputStream* stream = g_resource_open_stream(webinstaller_icon_get_resource(), kIconPath,
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (stream == nullptr) {
        return nullptr;
    }
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, nullptr);
    g_object_unref(stream);
    return icon;
}

}  // namespace

// The user data of one timeout source. It holds the raw view, which the callback may use because
// the destructor removes every source in timers_ before the view goes; the source's destroy notify
// frees it.
struct CGtkDialogView::Timer {
    CGtkDialogView* view;
    int id;
};

// The user data of one idle source. It holds self_ rather than the view, so that OnPosted can see
// that the view has gone; the destroy notify frees it after the one call.
struct CGtkDialogView::Posted {
    std::shared_ptr<CGtkDialogView*> view;
    int message;
};

// gtk_init_check rather than gtk_init, so a missing display gives null instead of ending the
// program.
std::unique_ptr<IDialogView> CGtkDialogView::Open() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    return std::make_unique<CGtkDialogView>();
}

// self_ points at this view until the destructor clears it.
CGtkDialogView::CGtkDialogView() : self_(std::make_shared<CGtkDialogView*>(this)) {
    Build();
}

// self_ is cleared first so that any message still queued becomes a no-op. The timer sources are
// removed under the lock because SetTimer and KillTimer may run on other threads, and their Timer
// data points at this view.
CGtkDialogView::~CGtkDialogView() {
    *self_ = nullptr;
    {
        common::CLock lock(mutex_);
        for (const auto& timer : timers_) {
            g_source_remove(timer.second);
        }
        timers_.clear();
    }
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
    // Destroying the top-level window also destroys every widget packed into it.
    gtk_widget_destroy(window_);
}

void CGtkDialogView::Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), Tr("Installer").c_str());
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // The signals get the raw view; they last only as long as window_, which the destructor
    // destroys.
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);

    GList* icons = nullptr;
    // Two sizes for the window manager to pick from. A size whose icon cannot be loaded is left
    // out, so an empty list leaves the window without an icon.
    for (int size : {16, 64}) {
        if (GdkPixbuf* icon = LoadIcon(size)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    // The window keeps its own references to the icons, so the list and our references are
    // released here.
    g_list_free_full(icons, g_object_unref);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 18);
    gtk_container_add(GTK_CONTAINER(window_), box);

    // message_ wraps at 60 characters so that the window, which cannot be resized, stays narrow.
    message_ = AddLabel(box, "");
    gtk_label_set_line_wrap(GTK_LABEL(message_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message_), 60);
    gtk_widget_set_margin_bottom(message_, 6);
    status_ = AddLabel(box, "");

    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
    progressLabel_ = AddLabel(line, Tr("Progress: ").c_str());
    percent_ = AddLabel(line, "0%");

    progressBar_ = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(box), progressBar_, FALSE, FALSE, 0);
    AtkObject* accessible = gtk_widget_get_accessible(progressBar_);
    atk_object_set_name(accessible, Tr("Download progress").c_str());
    // Until SetDetail is given text, this is what the bar's accessible description says.
    atk_object_set_description(accessible, Tr("Waiting for the download to start").c_str());

    detail_ = AddLabel(box, "");
    gtk_style_context_add_class(gtk_widget_get_style_context(detail_), "dim-label");

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_widget_set_margin_top(buttons, 12);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    // Cancel takes the focus and is the window's default widget, so the keyboard reaches it at
    // once.
    cancel_ = gtk_button_new_with_mnemonic(Tr("_Cancel").c_str());
    g_signal_connect(cancel_, "clicked", G_CALLBACK(OnCancelClicked), this);
    gtk_container_add(GTK_CONTAINER(buttons), cancel_);
    gtk_widget_set_can_default(cancel_, TRUE);
    gtk_window_set_default(GTK_WINDOW(window_), cancel_);
    gtk_window_set_focus(GTK_WINDOW(window_), cancel_);
}

GtkWidget* CGtkDialogView::AddLabel(GtkWidget* box, const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    return label;
}

void CGtkDialogView::SetTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void CGtkDialogView::SetMessage(const std::string& message) {
    gtk_label_set_text(GTK_LABEL(message_), message.c_str());
}

void CGtkDialogView::SetStatus(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

void CGtkDialogView::SetDetail(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(detail_), text.c_str());
    // An empty detail clears the label but keeps the bar's last accessible description.
    if (!text.empty()) {
        atk_object_set_description(gtk_widget_get_accessible(progressBar_), text.c_str());
    }
}

void CGtkDialogView::SetCancellable(bool cancellable) {
    gtk_widget_set_sensitive(cancel_, cancellable ? TRUE : FALSE);
}

GtkWidget* CGtkDialogView::NewQuestion(GtkMessageType type, const std::string& primary,
                                       const std::string& secondary) {
    // Modal over window_ and destroyed with it. The primary text goes through "%s" so that a '%'
    // in it is not read as a format.
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(window_),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", secondary.c_str());
    // The question takes the window's current title, whatever SetTitle last set.
    gtk_window_set_title(GTK_WINDOW(question), gtk_window_get_title(GTK_WINDOW(window_)));
    gtk_window_set_position(GTK_WINDOW(question), GTK_WIN_POS_CENTER_ON_PARENT);
    return question;
}

bool CGtkDialogView::Ask(GtkWidget* question, const std::string& no, const std::string& yes,
                         bool yesByDefault) {
    // No answers GTK_RESPONSE_CANCEL and yes GTK_RESPONSE_ACCEPT. Closing the question gives
    // another response, which counts as no.
    gtk_dialog_add_buttons(GTK_DIALOG(question), no.c_str(), GTK_RESPONSE_CANCEL, yes.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question),
                                    yesByDefault ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    // gtk_dialog_run blocks in a nested main loop, so timers and posted messages are still
    // delivered while the question is up.
    const int response = gtk_dialog_run(GTK_DIALOG(question));
    gtk_widget_destroy(question);
    return response == GTK_RESPONSE_ACCEPT;
}

bool CGtkDialogView::ConfirmStop() {
    // Stop is the yes answer and Continue the default, so Enter or closing the question keeps the
    // download going.
    return Ask(NewQuestion(GTK_MESSAGE_QUESTION, Tr("Stop downloading?"),
                           Tr("The download will continue where it stopped next time.")),
               Tr("_Continue"), Tr("_Stop"), false);
}

bool CGtkDialogView::AskRestartAsAdministrator(const std::string& primary,
                                               const std::string& secondary) {
    // Before the window is shown: a question of its own, centred on the screen.
    GtkWidget* question = NewQuestion(GTK_MESSAGE_QUESTION, primary, secondary);
    gtk_window_set_transient_for(GTK_WINDOW(question), nullptr);
    gtk_window_set_position(GTK_WINDOW(question), GTK_WIN_POS_CENTER);
    // Restart is the default answer here.
    return Ask(question, Tr("_Cancel"), Tr("_Restart as Administrator"), true);
}

IDialogView::ErrorAnswer CGtkDialogView::ShowError(const ErrorReport& report) {
    GtkWidget* question = NewQuestion(GTK_MESSAGE_ERROR, report.primary, report.secondary);
    // The log's path sits in an expander that starts folded. Its label is selectable so that the
    // path can be copied.
    GtkWidget* expander = gtk_expander_new_with_mnemonic(Tr("Show _log").c_str());
    GtkWidget* path = gtk_label_new(Format(Tr("The log is {}"), {report.logPath}).c_str());
    gtk_label_set_selectable(GTK_LABEL(path), TRUE);
    gtk_label_set_xalign(GTK_LABEL(path), 0.0F);
    gtk_container_add(GTK_CONTAINER(expander), path);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(question));
    gtk_box_pack_start(GTK_BOX(area), expander, FALSE, FALSE, 0);
    // Only the expander needs showing: gtk_dialog_run shows the dialog, but widgets packed in
    // after it was made stay hidden until shown.
    gtk_widget_show_all(expander);
    // Retry is the default. Any other response, closing the question included, answers Close.
    return Ask(question, Tr("_Close"), Tr("_Retry"), true) ? ErrorAnswer::Retry
                                                           : ErrorAnswer::Close;
}

void CGtkDialogView::SetProgressRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
}

void CGtkDialogView::SetProgress(int position) {
    // An empty or reversed range divides by 1 instead of zero. With range 0..200, position 50
    // gives 0.25; a position outside the range is clamped to 0 or 1.
    const double span = upper_ > lower_ ? upper_ - lower_ : 1;
    const double fraction = std::clamp((position - lower_) / span, 0.0, 1.0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar_), fraction);
}

void CGtkDialogView::SetPercentText(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(percent_), text.c_str());
}

// Only queues a redraw, which happens when the main loop next runs.
void CGtkDialogView::Refresh() {
    gtk_widget_queue_draw(window_);
}

void CGtkDialogView::Hide() {
    gtk_widget_hide(window_);
}

// Setting an id again replaces its source, so each id has at most one timer. The source repeats
// every milliseconds until KillTimer or the destructor removes it, and its destroy notify then
// deletes its Timer.
void CGtkDialogView::SetTimer(int id, int milliseconds) {
    common::CLock lock(mutex_);
    auto found = timers_.find(id);
    if (found != timers_.end()) {
        g_source_remove(found->second);
    }
    timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds),
                                     &CGtkDialogView::OnTimerElapsed, new Timer{this, id},
                                     [](gpointer data) { delete static_cast<Timer*>(data); });
}

void CGtkDialogView::KillTimer(int id) {
    common::CLock lock(mutex_);
    auto found = timers_.find(id);
    if (found != timers_.end()) {
        g_source_remove(found->second);
        timers_.erase(found);
    }
}

// Each message is its own idle source at default priority, holding its own copy of self_. The
// destroy notify drops that copy after OnPosted has run.
void CGtkDialogView::PostMessage(int message) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &CGtkDialogView::OnPosted, new Posted{self_, message},
                    [](gpointer data) { delete static_cast<Posted*>(data); });
}

// handler_ is set before OnInitDialog so that anything it starts can reach the handler. result_
// starts at kCancel, which is returned when the close message ends the loop. The loop is made once
// and reused by later calls. handler_ is cleared afterwards, so later ticks and messages skip the
// handler.
int CGtkDialogView::RunModal(IDialogHandler& handler) {
    handler_ = &handler;
    result_ = kCancel;
    handler.OnInitDialog();
    gtk_widget_show_all(window_);
    if (loop_ == nullptr) {
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    g_main_loop_run(loop_);
    handler_ = nullptr;
    return result_;
}

// Called before any RunModal has made the loop, it only stores result_, which the next RunModal
// resets to kCancel.
void CGtkDialogView::EndModal(int result) {
    result_ = result;
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

// G_SOURCE_CONTINUE keeps the timer repeating. Between modal runs a tick reaches no handler.
gboolean CGtkDialogView::OnTimerElapsed(gpointer data) {
    const Timer* timer = static_cast<Timer*>(data);
    if (timer->view->handler_ != nullptr) {
        timer->view->handler_->OnTimer(timer->id);
    }
    return G_SOURCE_CONTINUE;
}

gboolean CGtkDialogView::OnPosted(gpointer data) {
    const Posted* posted = static_cast<Posted*>(data);
    // Null means the destructor has run. The Posted data itself stays valid because the source
    // owns it.
    CGtkDialogView* view = *posted->view;
    if (view == nullptr) {
        return G_SOURCE_REMOVE;
    }
    // kCloseMessage is handled by the view itself, ending the loop with kCancel, and never reaches
    // the handler.
    if (posted->message == kCloseMessage) {
        view->EndModal(kCancel);
    } else if (view->handler_ != nullptr) {
        view->handler_->OnMessage(posted->message);
    }
    return G_SOURCE_REMOVE;
}

// Outside RunModal there is no handler, and the request is dropped.
void CGtkDialogView::AskToCancel() {
    if (handler_ != nullptr) {
        handler_->OnCancel();
    }
}

void CGtkDialogView::OnCancelClicked(GtkButton*, gpointer data) {
    static_cast<CGtkDialogView*>(data)->AskToCancel();
}

gboolean CGtkDialogView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) {
        return FALSE;
    }
    static_cast<CGtkDialogView*>(data)->AskToCancel();
    // TRUE keeps Escape from going further; other keys go on to the widgets.
    return TRUE;
}

gboolean CGtkDialogView::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    // The window stays until the handler ends the modal loop.
    static_cast<CGtkDialogView*>(data)->AskToCancel();
    return TRUE;
}

}  // namespace webinstaller
