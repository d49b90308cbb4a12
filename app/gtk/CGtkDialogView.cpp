#include "app/gtk/CGtkDialogView.h"

#include <algorithm>

extern "C" GResource* webinstaller_icon_get_resource(void);

namespace webinstaller {

namespace {

// The template: the client area, then each control's position and size, in
// dialog units.
constexpr int kDialogWidth = 274;
constexpr int kDialogHeight = 74;

const char kIconPath[] = "/webinstaller/installer-icon.png";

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

struct CGtkDialogView::Timer {
    CGtkDialogView* view;
    int id;
};

struct CGtkDialogView::Posted {
    std::shared_ptr<CGtkDialogView*> view;
    int message;
};

std::unique_ptr<IDialogView> CGtkDialogView::Open() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    return std::make_unique<CGtkDialogView>();
}

CGtkDialogView::CGtkDialogView() : self_(std::make_shared<CGtkDialogView*>(this)) {
    Build();
}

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
    gtk_widget_destroy(window_);
}

void CGtkDialogView::Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Installer");
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // No Close button; the window manager's close is refused below.
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);

    GList* icons = nullptr;
    for (int size : {16, 64}) {
        if (GdkPixbuf* icon = LoadIcon(size)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);

    // Dialog units from the font, as the template's font would give them:
    // the mean width of the Latin letters, and the line height.
    PangoLayout* layout = gtk_widget_create_pango_layout(
        window_, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    g_object_unref(layout);
    baseWidth_ = std::max(1, (textWidth / 26 + 1) / 2);
    baseHeight_ = std::max(1, textHeight);

    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, kDialogWidth * baseWidth_ / 4,
                                kDialogHeight * baseHeight_ / 8);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);

    message_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(message_), 0.0F);
    gtk_label_set_yalign(GTK_LABEL(message_), 0.0F);
    Place(message_, 7, 7, 263, 17);

    progressLabel_ = gtk_label_new("Progress: ");
    gtk_label_set_xalign(GTK_LABEL(progressLabel_), 0.0F);
    Place(progressLabel_, 7, 24, 34, 8);

    percent_ = gtk_label_new("0%");
    gtk_label_set_xalign(GTK_LABEL(percent_), 0.0F);
    Place(percent_, 42, 24, 21, 8);

    progressBar_ = gtk_progress_bar_new();
    Place(progressBar_, 8, 36, 259, 14);
    // A bar as tall as its place in the template, not the theme's thin line.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string height = std::to_string(14 * baseHeight_ / 8 - 2);
    const std::string rule = "progressbar trough, progressbar progress { min-height: " + height +
                             "px; } progressbar trough { border-radius: 2px; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(progressBar_),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void CGtkDialogView::Place(GtkWidget* widget, int x, int y, int width, int height) {
    gtk_widget_set_size_request(widget, width * baseWidth_ / 4, height * baseHeight_ / 8);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, x * baseWidth_ / 4, y * baseHeight_ / 8);
}

void CGtkDialogView::SetTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void CGtkDialogView::SetMessage(const std::string& message) {
    gtk_label_set_text(GTK_LABEL(message_), message.c_str());
}

void CGtkDialogView::SetProgressRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
}

void CGtkDialogView::SetProgress(int position) {
    const double span = upper_ > lower_ ? upper_ - lower_ : 1;
    const double fraction = std::clamp((position - lower_) / span, 0.0, 1.0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar_), fraction);
}

void CGtkDialogView::SetPercentText(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(percent_), text.c_str());
}

void CGtkDialogView::Refresh() {
    gtk_widget_queue_draw(window_);
}

void CGtkDialogView::Hide() {
    gtk_widget_hide(window_);
}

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

void CGtkDialogView::PostMessage(int message) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &CGtkDialogView::OnPosted, new Posted{self_, message},
                    [](gpointer data) { delete static_cast<Posted*>(data); });
}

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

void CGtkDialogView::EndModal(int result) {
    result_ = result;
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

gboolean CGtkDialogView::OnTimerElapsed(gpointer data) {
    const Timer* timer = static_cast<Timer*>(data);
    if (timer->view->handler_ != nullptr) {
        timer->view->handler_->OnTimer(timer->id);
    }
    return G_SOURCE_CONTINUE;
}

gboolean CGtkDialogView::OnPosted(gpointer data) {
    const Posted* posted = static_cast<Posted*>(data);
    CGtkDialogView* view = *posted->view;
    if (view == nullptr) {
        return G_SOURCE_REMOVE;
    }
    if (posted->message == kCloseMessage) {
        view->EndModal(kCancel);
    } else if (view->handler_ != nullptr) {
        view->handler_->OnMessage(posted->message);
    }
    return G_SOURCE_REMOVE;
}

gboolean CGtkDialogView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) {
        return FALSE;
    }
    static_cast<CGtkDialogView*>(data)->EndModal(kCancel);
    return TRUE;
}

gboolean CGtkDialogView::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
}

}  // namespace webinstaller
