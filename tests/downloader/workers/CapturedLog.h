#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace workertest {

// Any thread may log; the test thread reads.
//
// While it lives, the root logger writes into this list at debug level; the
// destructor puts the previous channel and level back.
class CapturedLog {
  public:
    CapturedLog()
        : channel_(new Sink()),
          previousChannel_(Poco::Logger::root().getChannel()),
          previousLevel_(Poco::Logger::root().getLevel()) {
        Poco::Logger::root().setChannel(channel_);
        Poco::Logger::root().setLevel(Poco::Message::PRIO_DEBUG);
    }
    ~CapturedLog() {
        Poco::Logger::root().setChannel(previousChannel_);
        Poco::Logger::root().setLevel(previousLevel_);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> Lines() const { return channel_->Get(); }
    // Lines that contain `text`.
    std::vector<std::string> Containing(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Lines that start with `text`.
    std::vector<std::string> StartingWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            if (line.rfind(text, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

  private:
    class Sink : public Poco::Channel {
      public:
        void log(const Poco::Message& message) override {
            Poco::FastMutex::ScopedLock lock(mutex_);
            lines_.push_back(message.getText());
        }
        std::vector<std::string> Get() const {
            Poco::FastMutex::ScopedLock lock(mutex_);
            return lines_;
        }

      private:
        mutable Poco::FastMutex mutex_;
        std::vector<std::string> lines_;
    };

    Poco::AutoPtr<Sink> channel_;
    Poco::AutoPtr<Poco::Channel> previousChannel_;
    int previousLevel_;
};

}  // namespace workertest
