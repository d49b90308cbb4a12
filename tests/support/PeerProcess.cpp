/*
 * Starts and stops the child programs the tests talk to, and finds where they listen. PeerProcess
 * launches a program with its standard output on a pipe; ReadPort reads that pipe one byte at a
 * time until a "PORT <n>" line; the destructor sends SIGTERM and reaps the child. Programs told
 * their port up front use the other path instead: FreeLoopbackPort picks the port before the
 * start, and WaitForPort then connects until the program answers or ends.
 */
#include "support/PeerProcess.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& arguments)
    : program_(program) {
    try {
        handle_ = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(program, arguments, nullptr, &output_, nullptr));
    } catch (const Poco::Exception& e) {
        throw std::runtime_error("cannot start " + program + ": " + e.displayText());
    }
    // The pid is kept apart from the handle so that the destructor can signal the child with kill.
    pid_ = handle_->id();
}

PeerProcess::~PeerProcess() {
    if (handle_ == nullptr) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Waiting after the signal reaps the child, so the destructor returns only once it has exited.
    try {
        handle_->wait();
    } catch (const Poco::Exception&) {
        // Already reaped.
    }
}

int PeerProcess::ReadPort(int timeoutMs) {
    const Poco::Timestamp start;
    std::string line;
    while (true) {
        // The budget is recomputed before each byte; elapsed() counts microseconds, so with
        // timeoutMs 5000 and 1.2 s gone, poll gets 3800 ms.
        const int left = timeoutMs - static_cast<int>(start.elapsed() / 1000);
        pollfd descriptor{output_.readHandle(), POLLIN, 0};
        if (left <= 0 || ::poll(&descriptor, 1, left) <= 0) {
            throw std::runtime_error(program_ + " did not tell its port in time");
        }
        char c = 0;
        // readBytes gives 0 at the end of the pipe, when the program closed its output or ended.
        if (output_.readBytes(&c, 1) != 1) {
            throw std::runtime_error(program_ + " ended before telling its port");
        }
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        // Other lines are dropped; for "PORT 8080", substr(5) is "8080", and a non-number makes
        // std::stoi throw.
        if (line.rfind("PORT ", 0) == 0) {
            return std::stoi(line.substr(5));
        }
        line.clear();
    }
}

bool PeerProcess::IsRunning() const {
    return handle_ != nullptr && Poco::Process::isRunning(*handle_);
}

int FreeLoopbackPort() {
    // Port 0 lets the system choose; the socket closes on return, so another program may take the
    // port before the caller binds it.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

bool WaitForPort(int port, const PeerProcess& process, int timeoutMs) {
    const Poco::Timestamp start;
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(port));
    // Stopping when the process ends keeps a program that crashed from costing the whole timeout.
    while (start.elapsed() / 1000 < timeoutMs && process.IsRunning()) {
        try {
            Poco::Net::StreamSocket socket;
            socket.connect(address, Poco::Timespan(0, 200000));
            return true;
        } catch (const Poco::Exception&) {
            // Not listening yet: a refused loopback connect returns at
            // once, so give the program a moment before the next try.
            Poco::Thread::sleep(10);
        }
    }
    return false;
}

std::string SourcePath(const std::string& relative) {
    return std::string(WEBINSTALLER_SOURCE_DIR) + "/" + relative;
}

}  // namespace testsupport
