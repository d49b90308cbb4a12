#pragma once

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Used by the test thread that owns it.
//
// A child program serving the tests on a loopback port. The constructor
// starts it; the destructor ends it (SIGTERM) and reaps it. A program that
// prints "PORT <n>" on its standard output tells its port that way.
class PeerProcess {
  public:
    // Throws std::runtime_error when the program cannot be started.
    PeerProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Reads the "PORT <n>" line, waiting at most timeoutMs; throws
    // std::runtime_error when it does not come (the program's standard error
    // is the test's, so its complaint is visible).
    int ReadPort(int timeoutMs);
    bool IsRunning() const;
    int Pid() const { return pid_; }

  private:
    std::string program_;
    Poco::Pipe output_;
    std::unique_ptr<Poco::ProcessHandle> handle_;
    int pid_ = 0;
};

// A loopback port that was free a moment ago (bound to port 0, then closed).
int FreeLoopbackPort();

// Connects to 127.0.0.1:port until it answers (true), the process ends or
// timeoutMs pass (false).
bool WaitForPort(int port, const PeerProcess& process, int timeoutMs);

// WEBINSTALLER_SOURCE_DIR + "/" + relative.
std::string SourcePath(const std::string& relative);

}  // namespace testsupport
