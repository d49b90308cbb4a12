#pragma once

#include <Poco/Process.h>

#include <memory>
#include <string>

namespace apptest {

// Used by the thread that owns it. A window manager (openbox) on a display,
// as a desktop has one: it frames the windows, honours transient and modal
// hints and sends WM_DELETE_WINDOW for a close. It ends with the object.
class WindowManager {
  public:
    // Throws std::runtime_error when it does not take the display in time.
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

  private:
    std::unique_ptr<Poco::ProcessHandle> handle_;
};

}  // namespace apptest
