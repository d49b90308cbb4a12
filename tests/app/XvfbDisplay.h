#pragma once

#include <Poco/Process.h>

#include <memory>
#include <string>

namespace apptest {

// Used by the thread that owns it. A virtual X display (Xvfb) on a display
// number Xvfb finds free itself; the display ends with the object.
class XvfbDisplay {
  public:
    // Throws std::runtime_error when Xvfb does not come up in time.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>"
    const std::string& Name() const { return name_; }

  private:
    std::unique_ptr<Poco::ProcessHandle> handle_;
    std::string name_;
};

}  // namespace apptest
