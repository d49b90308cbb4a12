#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CTerminalView.h"

namespace webinstaller {
namespace {

// Drives the view as the dialog would, and records where its events ran.
class ScriptedHandler : public IDialogHandler {
  public:
    std::function<void()> onInit;
    std::function<void(int)> onTimer;
    std::function<void(int)> onMessage;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;

    void OnInitDialog() override {
        Note("init");
        if (onInit) {
            onInit();
        }
    }
    void OnCancel() override { Note("cancel"); }
    void OnTimer(int id) override {
        Note("timer " + std::to_string(id));
        if (onTimer) {
            onTimer(id);
        }
    }
    void OnMessage(int message) override {
        Note("message " + std::to_string(message));
        if (onMessage) {
            onMessage(message);
        }
    }

  private:
    void Note(const std::string& event) {
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
    }
};

class TerminalViewTest : public ::testing::TestWithParam<bool> {
  protected:
    std::ostringstream out;
};

// The message, the state line, then a progress line with its numbers per
// refresh (in a log, a refresh that changes nothing adds no line); a hidden
// view prints no more progress. On a terminal the line is rewritten in place.
TEST_P(TerminalViewTest, ShowsTheMessageThenTheProgressLine) {
    const bool interactive = GetParam();
    CTerminalView view(out, interactive);
    ScriptedHandler handler;
    int refreshes = 0;
    handler.onInit = [&] {
        view.SetTitle("Norvale Installer");
        view.SetMessage("first line\nsecond line");
        view.SetStatus("Downloading");
        view.SetTimer(1, 1);
    };
    handler.onTimer = [&](int) {
        ++refreshes;
        view.SetPercentText(std::to_string(refreshes * 10) + "%");
        view.SetDetail(std::to_string(refreshes) + " kB");
        view.Refresh();
        view.Refresh();
        if (refreshes == 2) {
            view.KillTimer(1);
            view.Hide();
            view.Refresh();
            view.PostMessage(IDialogView::kCloseMessage);
        }
    };
    EXPECT_EQ(view.RunModal(handler), IDialogView::kCancel);
    EXPECT_EQ(refreshes, 2);
    const std::string first = "Progress: 10% (1 kB)";
    const std::string second = "Progress: 20% (2 kB)";
    const std::string expected =
        interactive ? "first line\nsecond line\nDownloading\n\r" + first + "    \r" + first + "\r" +
                          first + "    \r" + first + "\r" + second + "    \r" + second + "\r" +
                          second + "    \r" + second + "\n"
                    : "first line\nsecond line\nDownloading\n" + first + "\n" + second + "\n";
    EXPECT_EQ(out.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalViewTest, ::testing::Values(false, true));

// The loop: timers and posted messages delivered on the thread that runs it.
class TerminalViewLoopTest : public ::testing::Test {
  protected:
    std::ostringstream out;
    CTerminalView view{out, false};
    ScriptedHandler handler;
};

TEST_F(TerminalViewLoopTest, DeliversMessagesPostedFromOtherThreadsOnItsOwnThread) {
    std::thread poster;
    handler.onInit = [&] {
        poster = std::thread([&] {
            view.PostMessage(1026);
            view.PostMessage(7);
            view.PostMessage(IDialogView::kCloseMessage);
            // After the close: never delivered.
            view.PostMessage(1026);
        });
    };
    view.RunModal(handler);
    poster.join();
    EXPECT_EQ(handler.events, (std::vector<std::string>{"init", "message 1026", "message 7"}));
    for (const std::thread::id& thread : handler.threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST_F(TerminalViewLoopTest, ATimerKilledFromAnotherThreadWhileTheLoopWaitsForIt) {
    std::thread killer;
    handler.onInit = [&] {
        view.SetTimer(1, 100000);
        // Runs while the loop waits for the timer's due time.
        killer = std::thread([&] {
            view.KillTimer(1);
            view.PostMessage(IDialogView::kCloseMessage);
        });
    };
    view.RunModal(handler);
    killer.join();
    EXPECT_EQ(handler.events, std::vector<std::string>{"init"});
}

TEST_F(TerminalViewLoopTest, AKilledTimerStopsAndAReplacedOneKeepsItsNewPeriod) {
    handler.onInit = [&] {
        view.SetTimer(3, 1);
        view.SetTimer(1, 100000);
    };
    handler.onTimer = [&](int id) {
        if (id == 3) {
            // The one-shot start timer: killed in its own handler, then the
            // long timer is replaced by a short one.
            view.KillTimer(3);
            view.SetTimer(1, 1);
        } else {
            view.KillTimer(1);
            view.PostMessage(IDialogView::kCloseMessage);
        }
    };
    view.RunModal(handler);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"init", "timer 3", "timer 1"}));
}

}  // namespace
}  // namespace webinstaller
