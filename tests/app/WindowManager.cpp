/*
 * Starts openbox on a given X display and blocks until it has claimed that display, which it
 * signals by setting a window in the root window's _NET_SUPPORTING_WM_CHECK property. The
 * constructor launches the process, polls that property over its own short-lived connection, and
 * kills and reaps the process before throwing if it never appears. The destructor asks the process
 * to end and waits for it.
 */
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TimeBound.h"

namespace apptest {

namespace {

// Milliseconds, passed through testsupport::TimeBound before it becomes the deadline.
constexpr int kStartTimeoutMs = 15000;

// A window manager that complies with the desktop standards announces itself
// on the root window.
bool Announced(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // Asks for at most one item of type XA_WINDOW; a missing property or one of another type
    // leaves count at 0.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &left, &data);
    const bool found = status == Success && count == 1;
    // Xlib may allocate data even when found is false, so it is freed on every path.
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
    Poco::Process::Env env{{"DISPLAY", display}};
    const std::vector<std::string> arguments{"--sm-disable"};
    handle_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        "/usr/bin/openbox", arguments, std::string(), nullptr, nullptr, nullptr, env));
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        throw std::runtime_error("cannot open " + display);
    }
    // Waits for the manager's announcement, which no clock brings sooner.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(testsupport::TimeBound(kStartTimeoutMs));
    bool ready = false;
    // Announced runs before the deadline test, so the property is checked once more after the last
    // sleep, even past the deadline.
    while (!(ready = Announced(connection)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(connection);
    if (!ready) {
        // A throwing constructor runs no destructor, so the process is killed and reaped here.
        Poco::Process::kill(*handle_);
        handle_->wait();
        throw std::runtime_error("openbox did not take " + display);
    }
}

WindowManager::~WindowManager() {
    // Asks the process to stop instead of killing it, and waits so it is reaped before the object
    // goes.
    Poco::Process::requestTermination(handle_->id());
    handle_->wait();
}

}  // namespace apptest
