/*
 * Swaps the root logger's channel for an in-memory sink that stores each message as "<priority
 * name>: <text>" under a mutex. The destructor restores the earlier channel and level. Problems
 * and LinesWith filter a snapshot copied from Lines.
 */
#include "LogCapture.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

namespace apptest {

class LogCapture::Sink : public Poco::Channel {
  public:
    void log(const Poco::Message& message) override {
        // Indexed by the message priority, which runs from fatal at 1 to trace at 8, so entry 0 is
        // never used.
        static const char* const kNames[] = {
            "", "fatal", "critical", "error", "warning", "notice", "information", "debug", "trace"};
        Poco::FastMutex::ScopedLock guard(mutex_);
        lines_.push_back(std::string(kNames[message.getPriority()]) + ": " + message.getText());
    }
    std::vector<std::string> Lines() const {
        Poco::FastMutex::ScopedLock guard(mutex_);
        return lines_;
    }

  private:
    mutable Poco::FastMutex mutex_;
    std::vector<std::string> lines_;
};

LogCapture::LogCapture()
    : sink_(new Sink),
      previous_(Poco::Logger::root().getChannel(), true),
      previousLevel_(Poco::Logger::root().getLevel()) {
    Poco::Logger::root().setChannel(sink_);
    Poco::Logger::root().setLevel("warning");
}

LogCapture::~LogCapture() {
    Poco::Logger::root().setChannel(previous_);
    Poco::Logger::root().setLevel(previousLevel_);
}

std::vector<std::string> LogCapture::Lines() const {
    return sink_->Lines();
}

std::vector<std::string> LogCapture::Problems() const {
    std::vector<std::string> problems;
    for (const std::string& line : Lines()) {
        // Every line that does not start with "information: " counts as a problem, whatever its
        // priority.
        if (line.rfind("information: ", 0) != 0) {
            problems.push_back(line);
        }
    }
    return problems;
}

std::vector<std::string> LogCapture::LinesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

}  // namespace apptest
