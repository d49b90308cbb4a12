#include <Poco/File.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "FixedProgressDownloader.h"
#include "PackageServer.h"
#include "TestDlg.h"
#include "XvfbDisplay.h"
#include "app/DataFolder.h"
#include "app/gtk/CGtkDialogView.h"
#include "support/TempDir.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the rest.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace webinstaller {
namespace {

using apptest::TestDlg;

constexpr int kTimeoutMs = 30000;

// The window view, telling the test when the dialog refreshed it.
class ObservedView : public CGtkDialogView {
  public:
    std::function<void()> onRefresh;
    void Refresh() override {
        CGtkDialogView::Refresh();
        if (onRefresh) {
            onRefresh();
        }
    }
};

// Runs the action once, on the main loop, after the widget's next paint.
void AfterNextDraw(GtkWidget* widget, std::function<void()> action) {
    struct Pending {
        std::function<void()> action;
        gulong handler = 0;
    };
    auto* pending = new Pending{std::move(action)};
    pending->handler = g_signal_connect_after(
        widget, "draw", G_CALLBACK(+[](GtkWidget* drawn, cairo_t*, gpointer data) -> gboolean {
            auto* self = static_cast<Pending*>(data);
            g_signal_handler_disconnect(drawn, self->handler);
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer idle) -> gboolean {
                    auto* ready = static_cast<Pending*>(idle);
                    ready->action();
                    delete ready;
                    return G_SOURCE_REMOVE;
                },
                self, nullptr);
            return FALSE;
        }),
        pending);
    gtk_widget_queue_draw(widget);
}

// Ends the modal loop if what the test waits for never comes.
class ModalGuard {
  public:
    ModalGuard(CGtkDialogView& view, int timeoutMs) : view_(view) {
        source_ = g_timeout_add(static_cast<guint>(timeoutMs), &ModalGuard::Fire, this);
    }
    ~ModalGuard() {
        if (!fired) {
            g_source_remove(source_);
        }
    }
    bool fired = false;

  private:
    static gboolean Fire(gpointer data) {
        auto* self = static_cast<ModalGuard*>(data);
        self->fired = true;
        self->view_.EndModal(-1);
        return G_SOURCE_REMOVE;
    }
    CGtkDialogView& view_;
    guint source_ = 0;
};

// A real key press and release through the X server (XTest), with the
// window focused.
bool PressKey(GtkWidget* window, KeySym key) {
    GdkWindow* target = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(target);
    XSetInputFocus(display, GDK_WINDOW_XID(target), RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, key);
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, True, CurrentTime) &&
                      XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    return sent;
}

std::string LabelText(GtkWidget* label) {
    return gtk_label_get_text(GTK_LABEL(label));
}

class GtkDialogTest : public ::testing::Test {
  protected:
    // One virtual display and one GTK for the whole test program.
    static void SetUpTestSuite() {
        static std::unique_ptr<apptest::XvfbDisplay> display;
        if (!display) {
            display = std::make_unique<apptest::XvfbDisplay>();
            ::setenv("DISPLAY", display->Name().c_str(), 1);
            ::setenv("GDK_BACKEND", "x11", 1);
        }
    }
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    CInstallerSettings Settings(const std::string& url, const std::string& digest = "") const {
        return CInstallerSettings{"Norvale", root.Path(), {{url, digest, 0, "", {}}},
                                  "1.0.0.0", "0",         ""};
    }
    std::string DataFolder() const { return DataFolderPath(root.Path(), "Norvale"); }

    testsupport::TempDir root;
};

TEST_F(GtkDialogTest, TheWindowShowsTheDialogAndTheProgress) {
    ObservedView view;
    TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"), [](const std::string& folder) {
        return std::make_unique<apptest::FixedProgressDownloader>(folder, 37.9);
    });
    const std::string shot = std::string(WEBINSTALLER_BINARY_DIR) + "/installer-window.png";
    std::remove(shot.c_str());
    bool captured = false;
    bool refreshed = false;
    std::string title, message, progress, percent;
    double fraction = -1;
    std::set<guint32> colours;
    int iconCount = 0;
    GtkAllocation label{}, number{}, bar{};
    view.onRefresh = [&] {
        if (refreshed) {
            return;
        }
        refreshed = true;
        AfterNextDraw(view.GetWindow(), [&] {
            title = gtk_window_get_title(GTK_WINDOW(view.GetWindow()));
            message = LabelText(view.GetMessageLabel());
            progress = LabelText(view.GetProgressLabel());
            percent = LabelText(view.GetPercentLabel());
            fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.GetProgressBar()));
            GList* icons = gtk_window_get_icon_list(GTK_WINDOW(view.GetWindow()));
            iconCount = static_cast<int>(g_list_length(icons));
            g_list_free(icons);
            gtk_widget_get_allocation(view.GetProgressLabel(), &label);
            gtk_widget_get_allocation(view.GetPercentLabel(), &number);
            gtk_widget_get_allocation(view.GetProgressBar(), &bar);
            GdkWindow* window = gtk_widget_get_window(view.GetWindow());
            GdkPixbuf* pixels = gdk_pixbuf_get_from_window(
                window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
            if (pixels != nullptr) {
                const guchar* data = gdk_pixbuf_read_pixels(pixels);
                const int channels = gdk_pixbuf_get_n_channels(pixels);
                for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
                    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
                        const guchar* p =
                            data + y * gdk_pixbuf_get_rowstride(pixels) + x * channels;
                        colours.insert((guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2]);
                    }
                }
                captured = gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr);
                g_object_unref(pixels);
            }
            view.EndModal(IDialogView::kCancel);
        });
    };
    ModalGuard guard(view, kTimeoutMs);
    dialog.DoModal();
    ASSERT_FALSE(guard.fired);
    EXPECT_EQ(title, "Norvale Installer");
    EXPECT_EQ(message,
              "Please wait while the Install Wizard downloads Norvale. \nThis may take several "
              "minutes.");
    EXPECT_EQ(progress, "Progress: ");
    EXPECT_EQ(percent, "37%");
    EXPECT_NEAR(fraction, 36.0 / 99.0, 1e-9);  // position 37 of 1..100
    EXPECT_EQ(iconCount, 2);
    EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(view.GetWindow())));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(view.GetWindow())));
    // "Progress: " and the percentage side by side, above the bar.
    EXPECT_LE(label.x + label.width, number.x);
    EXPECT_LE(number.y + number.height, bar.y);
    EXPECT_TRUE(captured);
    EXPECT_GT(colours.size(), 4u);  // text, bar and background, not a blank window
    EXPECT_TRUE(Poco::File(shot).exists());
}

TEST_F(GtkDialogTest, EscapeEndsTheDialogAndItsDestructionStopsTheDownload) {
    apptest::PackageServer server(2048);
    const std::string url = server.Publish("setup", std::string(400000, 'e'));
    bool segmentsWhileRunning = false;
    bool sent = false;
    bool keySent = false;
    {
        ObservedView view;
        TestDlg dialog(view, Settings(url, apptest::Sha256Hex("not this")));
        view.onRefresh = [&] {
            if (sent) {
                return;
            }
            sent = true;
            segmentsWhileRunning = Poco::File(DataFolder() + "setup.qvsegment_0").exists() &&
                                   Poco::File(DataFolder() + "setup.qvsegment_0_header").exists();
            keySent = PressKey(view.GetWindow(), XK_Escape);
        };
        ModalGuard guard(view, kTimeoutMs);
        EXPECT_EQ(dialog.DoModal(), IDialogView::kCancel);
        ASSERT_FALSE(guard.fired);
        // Ended by the key, not by the end of the download.
        EXPECT_TRUE(gtk_widget_get_visible(view.GetWindow()));
        EXPECT_TRUE(keySent);
    }
    EXPECT_TRUE(segmentsWhileRunning);
    EXPECT_FALSE(Poco::File(DataFolder() + "setup.qvsegment_0").exists());
    EXPECT_FALSE(Poco::File(DataFolder() + "setup.qvsegment_0_header").exists());
    EXPECT_FALSE(Poco::File(DataFolder() + "setup").exists());
}

TEST_F(GtkDialogTest, TheWindowIsHiddenWhileTheSetupProgramRuns) {
    testsupport::TempDir work;
    const std::string started = work.File("started");
    const std::string gate = work.File("gate");
    const std::string record = work.File("record");
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string setup = "#!/bin/sh\necho \"$*\" >'" + record + "'\necho x >'" + started +
                              "'\nread line <'" + gate + "'\n";
    apptest::PackageServer server;
    const std::string url = server.Publish("setup", setup);
    const int startedFd = ::open(started.c_str(), O_RDWR | O_NONBLOCK);
    const int gateFd = ::open(gate.c_str(), O_RDWR);
    ASSERT_GE(startedFd, 0);
    ASSERT_GE(gateFd, 0);

    struct Seen {
        bool mapped = false;
        bool setupRan = false;
        bool visibleDuringSetup = true;
        bool viewableDuringSetup = true;
        bool released = false;
        GtkWidget* window = nullptr;
        int gate = -1;
    } seen;
    {
        ObservedView view;
        TestDlg dialog(view, Settings(url, apptest::Sha256Hex(setup)));
        seen.window = view.GetWindow();
        seen.gate = gateFd;
        g_signal_connect(view.GetWindow(), "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             static_cast<Seen*>(data)->mapped = true;
                         }),
                         &seen);
        const guint watch = g_unix_fd_add(
            startedFd, G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* self = static_cast<Seen*>(data);
                self->setupRan = true;
                self->visibleDuringSetup = gtk_widget_get_visible(self->window);
                GdkWindow* window = gtk_widget_get_window(self->window);
                self->viewableDuringSetup = window != nullptr && gdk_window_is_viewable(window);
                // Lets the setup program end.
                self->released = ::write(self->gate, "go\n", 3) == 3;
                return G_SOURCE_REMOVE;
            },
            &seen);
        ModalGuard guard(view, kTimeoutMs);
        dialog.DoModal();
        if (!seen.setupRan) {
            g_source_remove(watch);
        }
        ASSERT_FALSE(guard.fired);
    }
    ::close(startedFd);
    ::close(gateFd);
    EXPECT_TRUE(seen.mapped);
    EXPECT_TRUE(seen.setupRan);
    EXPECT_TRUE(seen.released);
    EXPECT_FALSE(seen.visibleDuringSetup);
    EXPECT_FALSE(seen.viewableDuringSetup);
    const std::string arguments = testsupport::ReadFile(record);
    EXPECT_TRUE(std::regex_match(arguments, std::regex("/AID 0 /D1 [0-9]+\n"))) << arguments;
    EXPECT_FALSE(Poco::File(DataFolder() + "setup").exists());
}

TEST_F(GtkDialogTest, AFolderThatCannotBeCreatedIsShownInAMessageBox) {
    testsupport::WriteFile(root.File("blocker"), "a file, not a folder");
    struct Box {
        int shown = 0;
        std::string title, text;
        GtkMessageType type = GTK_MESSAGE_OTHER;
    } box;
    // Answers the message box from inside its own loop.
    const guint answer = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Box*>(data);
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
                if (GTK_IS_MESSAGE_DIALOG(item->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                    ++self->shown;
                    self->title = gtk_window_get_title(GTK_WINDOW(item->data));
                    gchar* text = nullptr;
                    g_object_get(item->data, "text", &text, "message-type", &self->type, nullptr);
                    self->text = text;
                    g_free(text);
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
                }
            }
            g_list_free(windows);
            return self->shown > 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &box);
    ObservedView view;
    CInstallerSettings settings = Settings("http://127.0.0.1:9/setup");
    settings.dataRoot = root.File("blocker");
    TestDlg dialog(view, settings);
    if (box.shown == 0) {
        g_source_remove(answer);
    }
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.title, "Installer");
    EXPECT_EQ(box.text.rfind("Error when creating directory " + root.File("blocker"), 0), 0u)
        << box.text;
    EXPECT_EQ(box.type, GTK_MESSAGE_ERROR);
}

}  // namespace
}  // namespace webinstaller
