/*
 * Drives the real GTK installer window on a virtual X display with a window manager, and checks
 * what a person would see and do. It covers the texts, the layout and the progress, real key
 * presses and closes through the window manager, the stop question and the error dialog, the
 * window hidden while setup runs, and a stopped download resumed on the next start. Helpers wait
 * for actual paints before they act, answer message dialogs from inside their own loops, and end
 * any modal loop that never finishes. The tests talk to a local HTTP peer or package server whose
 * rules can answer, hold, stay silent or fail.
 */
#include <Poco/File.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "FixedProgressDownloader.h"
#include "PackageServer.h"
#include "TestDlg.h"
#include "WindowManager.h"
#include "XvfbDisplay.h"
#include "app/DataFolder.h"
#include "app/gtk/CGtkDialogView.h"
#include "common/ResultCodes.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the rest.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib's macro, not a type this file uses: HttpPeer::Rule::Status is meant.
#undef Status

namespace webinstaller {
namespace {

using apptest::TestDlg;

// The bound for every modal loop. ModalGuard ends the loop after it, so a hung test fails instead
// of blocking.
constexpr int kTimeoutMs = 30000;

// The window view, telling the test when the dialog refreshed it.
class ObservedView : public CGtkDialogView {
  public:
    // Set by a test to watch each refresh. It runs after the base class has updated the widgets,
    // so labels read in it are current.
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
    // Pending lives on the heap and holds the action and the handler id, because the draw callback
    // and then the idle callback outlive this call; the idle callback deletes it.
    struct Pending {
        std::function<void()> action;
        gulong handler = 0;
    };
    auto* pending = new Pending{std::move(action)};
    pending->handler = g_signal_connect_after(
        widget, "draw", G_CALLBACK(+[](GtkWidget* drawn, cairo_t*, gpointer data) -> gboolean {
            auto* self = static_cast<Pending*>(data);
            // Disconnects at the first paint, so the action is scheduled only once even though the
            // widget keeps drawing.
            g_signal_handler_disconnect(drawn, self->handler);
            // Deferred to a low-priority idle instead of running inside the draw handler, so the
            // paint has finished and higher-priority events go first.
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer idle) -> gboolean {
                    auto* ready = static_cast<Pending*>(idle);
                    ready->action();
                    delete ready;
                    return G_SOURCE_REMOVE;
                },
                self, nullptr);
            // FALSE lets other draw handlers go on.
            return FALSE;
        }),
        pending);
    // Forces a paint, so the action runs even if nothing else would redraw the widget.
    gtk_widget_queue_draw(widget);
}

// Ends the modal loop if what the test waits for never comes.
class ModalGuard {
  public:
    // The timer starts on construction, so the guard must be created before the modal loop and
    // outlive it.
    ModalGuard(CGtkDialogView& view, int timeoutMs) : view_(view) {
        source_ = g_timeout_add(static_cast<guint>(timeoutMs), &ModalGuard::Fire, this);
    }
    ~ModalGuard() {
        // After Fire has returned G_SOURCE_REMOVE the source is gone, so it is not removed a
        // second time.
        if (!fired) {
            g_source_remove(source_);
        }
    }
    bool fired = false;

  private:
    static gboolean Fire(gpointer data) {
        auto* self = static_cast<ModalGuard*>(data);
        self->fired = true;
        // Tests assert that fired is false after DoModal, so a timeout fails the test instead of
        // leaving it hanging.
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
    // Focus is set on the X window directly, so the fake key goes to this window and not to
    // wherever the focus was.
    XSetInputFocus(display, GDK_WINDOW_XID(target), RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, key);
    // A keysym with no key code on this display gives 0; then nothing is sent and false is
    // returned. Both press and release are sent to make a full keystroke.
    const bool sent = code != 0 && XTestFakeKeyEvent(display, code, True, CurrentTime) &&
                      XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Flushes so the events reach the server now instead of waiting in Xlib's buffer.
    XFlush(display);
    return sent;
}

std::string LabelText(GtkWidget* label) {
    return gtk_label_get_text(GTK_LABEL(label));
}

// Answers the message dialogs the window opens, from within their own loops:
// each answer in turn, recording what the dialog was like.
class QuestionAnswerer {
  public:
    // What the answerer read from a message dialog before answering it; parent is the
    // transient-for window.
    struct Seen {
        std::string primary, secondary, title;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        GtkWindow* parent = nullptr;
        bool modal = false;
        bool hasExpander = false;
        std::string expanderText;
    };
    // Called with the dialog before it is answered; answers the response.
    using Answer = std::function<int(GtkWidget* dialog, const Seen& seen)>;

    // Polls every 20 ms on the main loop, so it also finds dialogs that run nested loops of their
    // own.
    explicit QuestionAnswerer(std::vector<Answer> answers) : answers_(std::move(answers)) {
        source_ = g_timeout_add(20, &QuestionAnswerer::Poll, this);
    }
    // Removes the poll so that it cannot run on a destroyed answerer.
    ~QuestionAnswerer() { g_source_remove(source_); }
    std::vector<Seen> seen;

  private:
    // Walks the widget tree depth-first. Each expander found overwrites the last one, and its text
    // is kept only when its child is a label.
    static void FindExpander(GtkWidget* widget, gpointer data) {
        auto* found = static_cast<Seen*>(data);
        if (GTK_IS_EXPANDER(widget)) {
            found->hasExpander = true;
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
            if (child != nullptr && GTK_IS_LABEL(child)) {
                found->expanderText = gtk_label_get_text(GTK_LABEL(child));
            }
        } else if (GTK_IS_CONTAINER(widget)) {
            gtk_container_foreach(GTK_CONTAINER(widget), &FindExpander, data);
        }
    }
    static gboolean Poll(gpointer data) {
        auto* self = static_cast<QuestionAnswerer*>(data);
        // The list is new but its windows are not referenced, so only the list itself is freed at
        // the end.
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            // Skips anything that is not a mapped message dialog, dialogs already answered, and
            // every dialog once all answers are used, so any extra dialog is left open.
            if (!GTK_IS_MESSAGE_DIALOG(item->data) ||
                !gtk_widget_get_mapped(GTK_WIDGET(item->data)) ||
                self->answered_.count(item->data) != 0 ||
                self->seen.size() >= self->answers_.size()) {
                continue;
            }
            // Answered once it has been painted, as a person would see it.
            if (self->painted_.insert(item->data).second) {
                g_signal_connect_after(
                    item->data, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) {
                        static_cast<QuestionAnswerer*>(data)->drawn_.insert(widget);
                        return FALSE;
                    }),
                    self);
                gtk_widget_queue_draw(GTK_WIDGET(item->data));
            }
            // Waits for a later poll until the dialog has painted at least once.
            if (self->drawn_.count(item->data) == 0) {
                continue;
            }
            Seen found;
            gchar* primary = nullptr;
            gchar* secondary = nullptr;
            // g_object_get gives newly allocated copies of the strings, freed just below; either
            // one may be null.
            g_object_get(item->data, "text", &primary, "secondary-text", &secondary, "message-type",
                         &found.type, nullptr);
            found.primary = primary != nullptr ? primary : "";
            found.secondary = secondary != nullptr ? secondary : "";
            g_free(primary);
            g_free(secondary);
            found.title = gtk_window_get_title(GTK_WINDOW(item->data));
            found.parent = gtk_window_get_transient_for(GTK_WINDOW(item->data));
            found.modal = gtk_window_get_modal(GTK_WINDOW(item->data));
            FindExpander(GTK_WIDGET(item->data), &found);
            self->seen.push_back(found);
            self->answered_.insert(item->data);
            // The answer's index is the number of dialogs seen so far minus one, so answers go out
            // in the order the dialogs appear: the first dialog gets answers_[0], the second
            // answers_[1].
            const int response =
                self->answers_[self->seen.size() - 1](GTK_WIDGET(item->data), self->seen.back());
            // Emits the chosen response on the dialog, as a button click would.
            gtk_dialog_response(GTK_DIALOG(item->data), response);
        }
        g_list_free(windows);
        // Keeps polling until the destructor removes the source.
        return G_SOURCE_CONTINUE;
    }

    std::vector<Answer> answers_;
    std::set<gpointer> answered_;
    std::set<gpointer> painted_;
    std::set<gpointer> drawn_;
    guint source_ = 0;
};

// The screen as a person sees it (the window manager's frames included),
// for the README's pictures: written into the build folder.
void SaveScreen(const std::string& name) {
    // Drains pending events first, so the latest state is painted before the capture.
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
    // Syncs with the X server so that earlier drawing requests are done before the root window is
    // read.
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* root = gdk_get_default_root_window();
    // Captures the whole root window, so the window manager's frames are included.
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    // A failed capture writes no file and reports nothing.
    if (pixels != nullptr) {
        const std::string path = std::string(WEBINSTALLER_BINARY_DIR) + "/" + name;
        gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixels);
    }
}

// Builds an answer that ignores the dialog and always gives the same response.
QuestionAnswerer::Answer Respond(int response) {
    return [response](GtkWidget*, const QuestionAnswerer::Seen&) { return response; };
}

// Asks the window manager to close the window, as its title bar's close
// button does (_NET_CLOSE_WINDOW; the manager sends WM_DELETE_WINDOW).
void CloseThroughTheWindowManager(GtkWidget* window) {
    GdkWindow* target = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(target);
    // Zero-initialised, so the fields the client message does not set are zero.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(target);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    // Format 32 means data.l carries 32-bit items, as the close request expects.
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or a taskbar: the user's own action
    // Sent to the root window with the substructure masks so that the window manager, which
    // listens there, receives it.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

class GtkDialogTest : public ::testing::Test {
  protected:
    // One virtual display and one GTK for the whole test program.
    static void SetUpTestSuite() {
        // Function statics keep the display and the window manager alive for the rest of the
        // program, so the check below creates them only on the first call.
        static std::unique_ptr<apptest::XvfbDisplay> display;
        static std::unique_ptr<apptest::WindowManager> manager;
        if (!display) {
            display = std::make_unique<apptest::XvfbDisplay>();
            ::setenv("DISPLAY", display->Name().c_str(), 1);
            ::setenv("GDK_BACKEND", "x11", 1);
            // Started after DISPLAY is set, on the new display.
            manager = std::make_unique<apptest::WindowManager>(display->Name());
        }
    }
    // gtk_init_check fails without a reachable display, and the test then stops here.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    CInstallerSettings Settings(const std::string& url, const std::string& digest = "") const {
        // One package entry, with url and the given digest; the other fields are fixed test
        // values.
        return CInstallerSettings{"Norvale", root.Path(), {{url, digest, 0, "", {}}},
                                  "1.0.0.0", "0",         ""};
    }
    // The data folder under the temporary root, where the tests look for the log and the
    // download's segments.
    std::string DataFolder() const { return DataFolderPath(root.Path(), "Norvale"); }

    testsupport::TempDir root;
};

TEST_F(GtkDialogTest, TheWindowShowsTheDialogAndTheProgress) {
    ObservedView view;
    // The fixed downloader keeps progress at 37.9 and never finishes, so the window stays open
    // until the test ends it.
    TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"), [](const std::string& folder) {
        return std::make_unique<apptest::FixedProgressDownloader>(folder, 37.9);
    });
    const std::string shot = std::string(WEBINSTALLER_BINARY_DIR) + "/installer-window.png";
    // Removes an old picture, so the existence check at the end shows that this run wrote it.
    std::remove(shot.c_str());
    bool captured = false;
    bool refreshed = false;
    std::string title, message, progress, percent, status, accessibleName;
    double fraction = -1;
    bool cancelFocused = false;
    std::set<guint32> colours;
    int iconCount = 0;
    GtkAllocation label{}, number{}, bar{};
    view.onRefresh = [&] {
        // Refresh can come many times; only the first one schedules the capture.
        if (refreshed) {
            return;
        }
        refreshed = true;
        // The widgets are read only after the window has actually painted, so the values and
        // pixels are what is on screen.
        AfterNextDraw(view.GetWindow(), [&] {
            title = gtk_window_get_title(GTK_WINDOW(view.GetWindow()));
            message = LabelText(view.GetMessageLabel());
            progress = LabelText(view.GetProgressLabel());
            percent = LabelText(view.GetPercentLabel());
            status = LabelText(view.GetStatusLabel());
            accessibleName = atk_object_get_name(gtk_widget_get_accessible(view.GetProgressBar()));
            cancelFocused = gtk_widget_has_focus(view.GetCancelButton());
            fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.GetProgressBar()));
            // The list is a copy whose icons are not referenced, so only the list is freed.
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
                        // A pixel starts at y times the rowstride plus x times the channel count.
                        // Only the first three channels go into the key, so any alpha is ignored.
                        const guchar* p =
                            data + y * gdk_pixbuf_get_rowstride(pixels) + x * channels;
                        // For example, the pixel (255, 128, 0) gives 0xFF8000.
                        colours.insert((guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2]);
                    }
                }
                // captured is true only if the PNG was written.
                captured = gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr);
                g_object_unref(pixels);
            }
            // Ends the modal loop itself, so DoModal returns before the guard fires.
            view.EndModal(IDialogView::kCancel);
        });
    };
    ModalGuard guard(view, kTimeoutMs);
    dialog.DoModal();
    // A fired guard means no paint followed a refresh in time, and the checks below would read
    // empty values.
    ASSERT_FALSE(guard.fired);
    EXPECT_EQ(title, "Norvale Installer");
    EXPECT_EQ(message,
              "Please wait while the Install Wizard downloads Norvale. \nThis may take several "
              "minutes.");
    EXPECT_EQ(progress, "Progress: ");
    // 37.9 is shown as 37%, so the percentage is cut, not rounded.
    EXPECT_EQ(percent, "37%");
    EXPECT_EQ(status, "Connecting\u2026");
    EXPECT_EQ(accessibleName, "Download progress");
    // Keyboard users start on the one button.
    EXPECT_TRUE(cancelFocused);
    // With the range 1..100, position 37 gives (37 - 1) / (100 - 1) = 36/99, about 0.364.
    EXPECT_NEAR(fraction, 36.0 / 99.0, 1e-9);  // position 37 of 1..100
    EXPECT_EQ(iconCount, 2);
    EXPECT_TRUE(gtk_window_get_deletable(GTK_WINDOW(view.GetWindow())));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(view.GetWindow())));
    // "Progress: " and the percentage side by side, above the bar.
    EXPECT_LE(label.x + label.width, number.x);
    EXPECT_LE(number.y + number.height, bar.y);
    EXPECT_TRUE(captured);
    EXPECT_GT(colours.size(), 4u);  // text, bar and background, not a blank window
    EXPECT_TRUE(Poco::File(shot).exists());
}

// A setup program of `size` bytes that records its start and exits 0.
std::string PaddedSetup(const std::string& record, size_t size) {
    // Running the script writes the record file, so the test can tell whether setup started.
    std::string setup = "#!/bin/sh\necho started >'" + record + "'\nexit 0\n";
    // Each padding line is a comment of 2 + 76 + 1 = 79 bytes, added until size is reached or
    // passed.
    while (setup.size() < size) {
        setup += "# " + std::string(76, 'p') + "\n";
    }
    // Cutting to exactly size may split a padding line, so the last byte is set to a newline to
    // end the script on a whole line; size must not be 0 for back().
    setup.resize(size);
    setup.back() = '\n';
    return setup;
}

// Where the requests' ranges start ("bytes=a-b" or "bytes=a-"), leaving out
// the plan's two-byte question.
std::set<int64_t> RangeStarts(const std::vector<testsupport::HttpPeer::Request>& requests) {
    std::set<int64_t> starts;
    for (const auto& request : requests) {
        std::smatch range;
        const std::string text = request.Header("Range");
        // For example, bytes=60000-119999 adds 60000 and bytes=540000- adds 540000, while
        // bytes=0-1 and any text not of this form are skipped.
        if (text != "bytes=0-1" &&
            std::regex_match(text, range, std::regex("bytes=([0-9]+)-([0-9]*)"))) {
            // A set, so a start asked for twice counts once.
            starts.insert(std::stoll(range[1]));
        }
    }
    return starts;
}

// While some connections have brought their ranges and the others are held
// by the server: the numbers line, the bar and its description follow the
// bytes received. Escape asks; Stop ends the window and keeps what came;
// the next start asks only for the rest, and the setup program runs.
TEST_F(GtkDialogTest, WhileDownloadingTheNumbersShowAndAStopIsResumedNextTime) {
    // Ten segments of one request each.
    constexpr size_t kSize = 600000;
    const std::string record = root.File("record");
    const std::string setup = PaddedSetup(record, kSize);
    testsupport::HttpPeer peer;
    // The same file, but the server holds these connections until ReleaseStalls.
    testsupport::HttpPeer::Rule held = testsupport::HttpPeer::Rule::File(setup);
    held.stall = true;
    // The plan's request and three segments come whole; the rest are held.
    peer.Add("/setup", testsupport::HttpPeer::Rule::File(setup).Times(4));
    peer.Add("/setup", held);
    struct Seen {
        std::string status, detail, description;
        double fraction = 0;
        bool keySent = false;
    } seen;
    {
        ObservedView view;
        TestDlg dialog(view, Settings(peer.Url("/setup"), apptest::Sha256Hex(setup)));
        // Acts on the first refresh whose detail names the total and some bytes received, and only
        // once, because keySent shuts out later refreshes.
        view.onRefresh = [&] {
            const std::string detail = LabelText(view.GetDetailLabel());
            // rfind from position 0 tests whether detail begins with "0 bytes".
            if (seen.keySent || detail.find(" of 600.0 kB") == std::string::npos ||
                detail.rfind("0 bytes", 0) == 0) {
                return;
            }
            seen.status = LabelText(view.GetStatusLabel());
            seen.detail = detail;
            seen.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.GetProgressBar()));
            seen.description =
                atk_object_get_description(gtk_widget_get_accessible(view.GetProgressBar()));
            SaveScreen("installer-downloading.png");
            // Escape on the window brings the stop question, which the answerer below accepts.
            seen.keySent = PressKey(view.GetWindow(), XK_Escape);
        };
        // The one answer accepts the stop question.
        QuestionAnswerer answers({[](GtkWidget*, const QuestionAnswerer::Seen&) {
            SaveScreen("installer-stop-question.png");
            return static_cast<int>(GTK_RESPONSE_ACCEPT);
        }});
        ModalGuard guard(view, kTimeoutMs);
        EXPECT_EQ(dialog.DoModal(), IDialogView::kCancel);
        ASSERT_FALSE(guard.fired);
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0].primary, "Stop downloading?");
        EXPECT_EQ(answers.seen[0].secondary,
                  "The download will continue where it stopped next time.");
        EXPECT_EQ(answers.seen[0].parent, GTK_WINDOW(view.GetWindow()));
        EXPECT_TRUE(answers.seen[0].modal);
    }
    // The held connections are released only after the first window is gone, so none of them
    // finished during the first start.
    peer.ReleaseStalls();
    EXPECT_TRUE(seen.keySent);
    EXPECT_EQ(seen.status, "Downloading\u2026");
    // The rate and the time left are optional in the pattern; the bytes part must be there.
    EXPECT_TRUE(std::regex_match(seen.detail,
                                 std::regex("[0-9]+\\.[0-9] kB of 600\\.0 kB( \u2014 .*/s \u2014 "
                                            "about [0-9]+ (s|min) left)?")))
        << seen.detail;
    EXPECT_GT(seen.fraction, 0.0);
    EXPECT_EQ(seen.description, seen.detail);
    // The first segment and its header stay on disk for the next start to resume from.
    EXPECT_TRUE(Poco::File(DataFolder() + "setup.qvsegment_0").exists());
    EXPECT_TRUE(Poco::File(DataFolder() + "setup.qvsegment_0_header").exists());
    // The setup program must not have run after a stop.
    EXPECT_FALSE(Poco::File(record).exists());
    const std::string log = testsupport::ReadFile(DataFolder() + "WebInstaller.log");
    EXPECT_NE(log.find("The user stopped the download at "), std::string::npos) << log;

    // The next start.
    peer.Set("/setup", testsupport::HttpPeer::Rule::File(setup));
    // Requests before this index belong to the first start.
    const size_t before = peer.Requests().size();
    {
        ObservedView view;
        TestDlg dialog(view, Settings(peer.Url("/setup"), apptest::Sha256Hex(setup)));
        ModalGuard guard(view, kTimeoutMs);
        dialog.DoModal();
        ASSERT_FALSE(guard.fired);
        EXPECT_EQ(dialog.ExitCode(), CWebInstallerDlg::kExitSetupSucceeded);
    }
    EXPECT_EQ(testsupport::ReadFile(record), "started\n");
    const std::vector<testsupport::HttpPeer::Request> all = peer.Requests();
    // Only the second start's requests, to compare with the first start's.
    const std::vector<testsupport::HttpPeer::Request> second(all.begin() + before, all.end());
    // The segments the first start got are not asked for from their start
    // again (a resumed one may be asked from a little before its end); the
    // held ones are. Which requests the server answered first is the
    // connections' race, so the count is not fixed.
    const std::set<int64_t> segments = RangeStarts({all.begin(), all.begin() + before});
    const std::set<int64_t> asked = RangeStarts(second);
    std::set<int64_t> skipped;
    std::set_difference(segments.begin(), segments.end(), asked.begin(), asked.end(),
                        std::inserter(skipped, skipped.begin()));
    // All ten segment starts were asked for in the first start, the held ones included.
    EXPECT_EQ(segments.size(), 10u);
    // skipped holds the starts asked for the first time and not now: at least one, and at most the
    // three that came whole.
    EXPECT_FALSE(skipped.empty()) << ::testing::PrintToString(asked);
    EXPECT_LE(skipped.size(), 3u) << ::testing::PrintToString(asked);
    // After the successful run, both the segment and the assembled setup file are gone.
    EXPECT_FALSE(Poco::File(DataFolder() + "setup.qvsegment_0").exists());
    EXPECT_FALSE(Poco::File(DataFolder() + "setup").exists());
}

// The window manager's close button and the Cancel button (from the
// keyboard) both ask; Continue keeps the window and the download.
TEST_F(GtkDialogTest, TheCloseButtonAndCancelAskAndContinueGoesOn) {
    ObservedView view;
    // Fixed at 12 and never finishing, so the window stays up while the close and Return are
    // tried.
    TestDlg dialog(view, Settings("http://127.0.0.1:9/setup"), [](const std::string& folder) {
        return std::make_unique<apptest::FixedProgressDownloader>(folder, 12.0);
    });
    bool closeSent = false;
    bool visibleAfterContinue = false;
    bool returnSent = false;
    // The window manager acts on a window once it manages it, and it has
    // done so when it has given the window the focus: the close comes then
    // (the refreshes come every half second until it does).
    view.onRefresh = [&] {
        if (!closeSent && gtk_window_is_active(GTK_WINDOW(view.GetWindow()))) {
            closeSent = true;
            // Sent once; closeSent keeps later refreshes from sending it again.
            CloseThroughTheWindowManager(view.GetWindow());
        }
    };
    // Two answers: Cancel on the first question means Continue, then Accept on the second means
    // Stop.
    QuestionAnswerer answers(
        {[&](GtkWidget*, const QuestionAnswerer::Seen&) {
             // After the answer, once the window has the focus back: Return
             // on the focused Cancel button.
             g_timeout_add_full(
                 G_PRIORITY_LOW, 20,
                 [](gpointer data) -> gboolean {
                     auto* self = static_cast<std::function<bool()>*>(data);
                     // true removes the source, and the destroy notify then deletes the heap
                     // function.
                     return (*self)() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
                 },
                 new std::function<bool()>([&] {
                     // Polled every 20 ms at low priority until the window is active again, then
                     // Return is pressed once.
                     if (!gtk_window_is_active(GTK_WINDOW(view.GetWindow()))) {
                         return false;
                     }
                     // The window must still be shown after Continue.
                     visibleAfterContinue = gtk_widget_get_visible(view.GetWindow());
                     returnSent = PressKey(view.GetWindow(), XK_Return);
                     return true;
                 }),
                 [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
             return GTK_RESPONSE_CANCEL;
         },
         Respond(GTK_RESPONSE_ACCEPT)});
    ModalGuard guard(view, kTimeoutMs);
    // The second question was answered with Stop, so DoModal gives kCancel.
    EXPECT_EQ(dialog.DoModal(), IDialogView::kCancel);
    ASSERT_FALSE(guard.fired);
    EXPECT_TRUE(closeSent);
    EXPECT_TRUE(returnSent);
    EXPECT_TRUE(visibleAfterContinue);
    ASSERT_EQ(answers.seen.size(), 2u);
    for (const QuestionAnswerer::Seen& seen : answers.seen) {
        EXPECT_EQ(seen.primary, "Stop downloading?");
        EXPECT_EQ(seen.parent, GTK_WINDOW(view.GetWindow()));
        EXPECT_TRUE(seen.modal);
    }
    const std::string log = testsupport::ReadFile(DataFolder() + "WebInstaller.log");
    // Both choices, Continue and then Stop, must appear in the log.
    EXPECT_NE(log.find("the user chose to continue the download"), std::string::npos) << log;
    EXPECT_NE(log.find("The user stopped the download"), std::string::npos) << log;
}

// The server accepts the plan's connection and says nothing: the window
// still shows "Connecting…", answers Escape at once and stops; the plan does
// not hold the window's end.
TEST_F(GtkDialogTest, WhileTheServerSaysNothingTheWindowAnswersAndStops) {
    testsupport::HttpPeer peer;
    // silent accepts the connection and never answers, so the download cannot get past connecting.
    testsupport::HttpPeer::Rule silent = testsupport::HttpPeer::Rule::File("x");
    silent.silent = true;
    peer.Set("/setup", silent);
    std::string status;
    bool keySent = false;
    {
        ObservedView view;
        TestDlg dialog(view, Settings(peer.Url("/setup")));
        view.onRefresh = [&] {
            // The plan's request has come and is held by the server.
            if (keySent || peer.Requests().empty()) {
                return;
            }
            status = LabelText(view.GetStatusLabel());
            SaveScreen("installer-connecting.png");
            keySent = PressKey(view.GetWindow(), XK_Escape);
        };
        QuestionAnswerer answers({Respond(GTK_RESPONSE_ACCEPT)});
        ModalGuard guard(view, kTimeoutMs);
        // Accepting the stop question ends the window with kCancel even though the request is
        // still unanswered.
        EXPECT_EQ(dialog.DoModal(), IDialogView::kCancel);
        ASSERT_FALSE(guard.fired);
        EXPECT_EQ(answers.seen.size(), 1u);
    }
    // The silent connection is released only after the window is gone.
    peer.ReleaseStalls();
    EXPECT_TRUE(keySent);
    EXPECT_EQ(status, "Connecting\u2026");
}

// The server has no file at first: the error is attached to the window,
// says so without "later", shows the log's path, and Retry downloads and
// runs the setup program.
TEST_F(GtkDialogTest, RetryAfterA404Succeeds) {
    const std::string record = root.File("record");
    // A 100-byte script; Settings passes its SHA-256 as the digest to check.
    const std::string setup = PaddedSetup(record, 100);
    testsupport::HttpPeer peer;
    // Every request gets 404 until the answer below swaps the rule.
    peer.Set("/setup", testsupport::HttpPeer::Rule::Status(404));
    ObservedView view;
    TestDlg dialog(view, Settings(peer.Url("/setup"), apptest::Sha256Hex(setup)));
    // The file is there by the time the user chooses Retry.
    QuestionAnswerer answers({[&](GtkWidget* dialog, const QuestionAnswerer::Seen&) {
        // The rule is swapped before answering, so Retry finds the file.
        peer.Set("/setup", testsupport::HttpPeer::Rule::File(setup));
        GList* children = gtk_container_get_children(
            GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
        for (GList* child = children; child != nullptr; child = child->next) {
            if (GTK_IS_EXPANDER(child->data)) {
                // Opens the details so that the saved picture shows the log's path.
                gtk_expander_set_expanded(GTK_EXPANDER(child->data), TRUE);
            }
        }
        g_list_free(children);
        SaveScreen("installer-error.png");
        return static_cast<int>(GTK_RESPONSE_ACCEPT);
    }});
    ModalGuard guard(view, kTimeoutMs);
    dialog.DoModal();
    ASSERT_FALSE(guard.fired);
    ASSERT_EQ(answers.seen.size(), 1u);
    const QuestionAnswerer::Seen& error = answers.seen[0];
    EXPECT_EQ(error.type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(error.parent, GTK_WINDOW(view.GetWindow()));
    EXPECT_TRUE(error.modal);
    // The primary text must be the dialog's own failure message for status 404.
    EXPECT_EQ(error.primary, CWebInstallerDlg::FailureMessage(common::HttpStatusCode(404)));
    EXPECT_EQ(error.secondary.find("later"), std::string::npos) << error.secondary;
    EXPECT_TRUE(error.hasExpander);
    EXPECT_NE(error.expanderText.find(DataFolder() + "WebInstaller.log"), std::string::npos)
        << error.expanderText;
    // Retry led to a full download and a successful setup run.
    EXPECT_EQ(dialog.ExitCode(), CWebInstallerDlg::kExitSetupSucceeded);
    EXPECT_EQ(testsupport::ReadFile(record), "started\n");
}

TEST_F(GtkDialogTest, TheWindowIsHiddenWhileTheSetupProgramRuns) {
    testsupport::TempDir work;
    const std::string started = work.File("started");
    const std::string gate = work.File("gate");
    const std::string record = work.File("record");
    // Two FIFOs keep in step with the script: it writes to started when it runs, then blocks
    // reading gate until the test writes to it.
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string setup = "#!/bin/sh\necho \"$*\" >'" + record + "'\necho x >'" + started +
                              "'\nread line <'" + gate + "'\n";
    apptest::PackageServer server;
    const std::string url = server.Publish("setup", setup);
    // Opening a FIFO read-write does not wait for the other end on Linux. started is also
    // non-blocking so the main loop can watch it, and gate stays open for writing.
    const int startedFd = ::open(started.c_str(), O_RDWR | O_NONBLOCK);
    const int gateFd = ::open(gate.c_str(), O_RDWR);
    ASSERT_GE(startedFd, 0);
    ASSERT_GE(gateFd, 0);

    struct Seen {
        bool mapped = false;
        bool setupRan = false;
        // The defaults are the opposite of the expected values, so a watch that never ran fails
        // the checks.
        bool visibleDuringSetup = true;
        bool viewableDuringSetup = true;
        bool cancelSensitiveDuringSetup = true;
        std::string statusDuringSetup;
        bool released = false;
        GtkWidget* window = nullptr;
        GtkWidget* cancel = nullptr;
        GtkWidget* status = nullptr;
        int gate = -1;
    } seen;
    {
        ObservedView view;
        TestDlg dialog(view, Settings(url, apptest::Sha256Hex(setup)));
        seen.window = view.GetWindow();
        seen.cancel = view.GetCancelButton();
        seen.status = view.GetStatusLabel();
        seen.gate = gateFd;
        // Shows that the window was mapped at least once during the run.
        g_signal_connect(view.GetWindow(), "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             static_cast<Seen*>(data)->mapped = true;
                         }),
                         &seen);
        // Fires on the main loop when the script writes to started, while the setup program is
        // still blocked on gate.
        const guint watch = g_unix_fd_add(
            startedFd, G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* self = static_cast<Seen*>(data);
                self->setupRan = true;
                self->visibleDuringSetup = gtk_widget_get_visible(self->window);
                self->cancelSensitiveDuringSetup = gtk_widget_get_sensitive(self->cancel);
                self->statusDuringSetup = gtk_label_get_text(GTK_LABEL(self->status));
                GdkWindow* window = gtk_widget_get_window(self->window);
                self->viewableDuringSetup = window != nullptr && gdk_window_is_viewable(window);
                // Lets the setup program end.
                self->released = ::write(self->gate, "go\n", 3) == 3;
                return G_SOURCE_REMOVE;
            },
            &seen);
        ModalGuard guard(view, kTimeoutMs);
        dialog.DoModal();
        // If the script never ran, the watch is still attached and points at seen, so it is
        // removed here.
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
    // Nothing is left to cancel once the download is verified.
    EXPECT_FALSE(seen.cancelSensitiveDuringSetup);
    EXPECT_EQ(seen.statusDuringSetup, "Starting setup\u2026");
    const std::string arguments = testsupport::ReadFile(record);
    // The script echoes its arguments into the record; the last number may vary.
    EXPECT_TRUE(std::regex_match(arguments, std::regex("/AID 0 /D1 [0-9]+\n"))) << arguments;
    // The downloaded setup file is gone after the run.
    EXPECT_FALSE(Poco::File(DataFolder() + "setup").exists());
}

TEST_F(GtkDialogTest, AFolderThatCannotBeCreatedIsShownInAMessageBox) {
    // A plain file where the data root should be makes creating the data folder fail.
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
                    // Answers OK, as a person closing the box would.
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
                }
            }
            g_list_free(windows);
            // Keeps polling until a visible message dialog has been answered.
            return self->shown > 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &box);
    ObservedView view;
    CInstallerSettings settings = Settings("http://127.0.0.1:9/setup");
    settings.dataRoot = root.File("blocker");
    TestDlg dialog(view, settings);
    // When no box came, the idle is still attached to box and is removed here.
    if (box.shown == 0) {
        g_source_remove(answer);
    }
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.title, "Installer");
    // rfind from position 0 checks that the text begins with this prefix.
    EXPECT_EQ(box.text.rfind("Error when creating directory " + root.File("blocker"), 0), 0u)
        << box.text;
    EXPECT_EQ(box.type, GTK_MESSAGE_ERROR);
}

}  // namespace
}  // namespace webinstaller
