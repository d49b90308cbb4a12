#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <string>
#include <vector>

namespace apptest {

// Used by the test thread that owns it; the lines may be logged from any
// thread. Sends the root logger's lines (warning and above, and the
// installer's information lines, which pass by the level) to memory for
// the object's life and restores the previous channel and level afterwards.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "<priority>: <text>" per line, in order ("error: ...", "warning: ...").
    std::vector<std::string> Lines() const;
    // The lines of warning priority and above: what went wrong.
    std::vector<std::string> Problems() const;
    // Lines that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part) const;

  private:
    class Sink;
    Poco::AutoPtr<Sink> sink_;
    Poco::AutoPtr<Poco::Channel> previous_;
    int previousLevel_;
};

}  // namespace apptest
