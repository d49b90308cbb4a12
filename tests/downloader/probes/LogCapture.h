#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace probetest {

// Used by one test; the channel itself may be written from any thread.
//
// Sends every message of the root logger (debug and up) to a list while it
// lives; the previous channel and level come back afterwards.
class LogCapture {
  public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    LogCapture()
        : channel_(new Channel),
          previousChannel_(Poco::Logger::root().getChannel()),
          previousLevel_(Poco::Logger::root().getLevel()) {
        Poco::Logger::root().setChannel(channel_);
        Poco::Logger::root().setLevel(Poco::Message::PRIO_DEBUG);
    }
    ~LogCapture() {
        Poco::Logger::root().setChannel(previousChannel_);
        Poco::Logger::root().setLevel(previousLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const {
        Poco::FastMutex::ScopedLock lock(channel_->mutex);
        return channel_->lines;
    }
    // Whether an error-priority line starts with prefix.
    bool HasError(const std::string& prefix) const {
        for (const Line& line : Lines()) {
            if (line.priority == Poco::Message::PRIO_ERROR && line.text.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    // Whether any line contains text.
    bool Contains(const std::string& text) const {
        for (const Line& line : Lines()) {
            if (line.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    struct Channel : public Poco::Channel {
        void log(const Poco::Message& message) override {
            Poco::FastMutex::ScopedLock lock(mutex);
            lines.push_back({message.getPriority(), message.getText()});
        }
        mutable Poco::FastMutex mutex;
        std::vector<Line> lines;
    };

    Poco::AutoPtr<Channel> channel_;
    Poco::Channel::Ptr previousChannel_;
    int previousLevel_;
};

}  // namespace probetest
