/*
 * Starts Xvfb with -displayfd 1, so it picks a free display and writes that display's number to
 * its stdout, which is a pipe here. The constructor reads the pipe under a deadline until a
 * newline arrives and stores ":<n>" as the name. If the deadline passes, poll fails or the pipe
 * closes, it kills and reaps the process and throws. The destructor asks Xvfb to end and waits for
 * it.
 */
#include "XvfbDisplay.h"

#include <Poco/Pipe.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace apptest {

namespace {

constexpr int kStartTimeoutMs = 15000;

}  // namespace

XvfbDisplay::XvfbDisplay() {
    Poco::Pipe output;
    // -displayfd: Xvfb chooses a free display and writes its number once it
    // accepts connections.
    const std::vector<std::string> arguments{"-displayfd", "1",         "-screen", "0",
                                             "640x480x24", "-nolisten", "tcp"};
    handle_ = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch("/usr/bin/Xvfb", arguments, nullptr, &output, nullptr));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::string number;
    // Reads may split the number: "9" then "9\n" gives "99\n", and the loop stops only at the
    // newline.
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{output.readHandle(), POLLIN, 0};
        char buffer[16];
        int got = 0;
        // Checking left first keeps a zero or negative timeout away from poll, where a negative
        // one would wait forever; a read of 0 bytes means Xvfb closed its output.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1 ||
            (got = output.readBytes(buffer, sizeof(buffer))) <= 0) {
            Poco::Process::kill(*handle_);
            handle_->wait();
            throw std::runtime_error("Xvfb did not report its display");
        }
        number.append(buffer, static_cast<size_t>(got));
    }
    // Drops the newline: "99\n" becomes the name ":99".
    number.pop_back();
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    Poco::Process::requestTermination(handle_->id());
    handle_->wait();
}

}  // namespace apptest
