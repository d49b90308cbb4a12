/*
 * Starts the installer with pipes on standard output and standard error, reads standard error
 * until it closes or the deadline passes, then drains standard output and collects the exit
 * status. On a timeout, or if poll fails, the process is killed and the result keeps exited false.
 */
#include "InstallerRun.h"

#include <Poco/Pipe.h>
#include <poll.h>

#include <chrono>
#include <vector>

namespace apptest {

InstallerRun RunInstaller(const Poco::Process::Env& extra, const std::string& folder, bool asNobody,
                          int timeoutMs) {
    // Clearing both display variables leaves GTK no display to open, which gives the terminal
    // view. The caller's entries are assigned with operator[], so they override these defaults.
    Poco::Process::Env env{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    Poco::Pipe errors;
    Poco::Pipe output;
    // setpriv sets the real and effective user and group to 65534, drops supplementary groups,
    // then runs the program. In that case the working folder is "/" rather than `folder`.
    const std::vector<std::string> nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             WEBINSTALLER_TEST_PROGRAM};
    Poco::ProcessHandle process =
        asNobody
            ? Poco::Process::launch("/usr/bin/setpriv", nobody, "/", nullptr, &output, &errors, env)
            : Poco::Process::launch(WEBINSTALLER_TEST_PROGRAM, {}, folder, nullptr, &output,
                                    &errors, env);
    InstallerRun run;
    // Standard error ends when the installer (and the setup program it
    // started) has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{errors.readHandle(), POLLIN, 0};
        char buffer[4096];
        int got = 0;
        // The remaining time is recomputed on every pass. A poll result of 0 (time up) or -1
        // (failure) both end in a kill.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) {
            Poco::Process::kill(process);
            process.wait();
            return run;
        }
        // readBytes returns 0 once every writer has closed standard error, which means the
        // installer and its children have ended.
        if ((got = errors.readBytes(buffer, sizeof(buffer))) <= 0) {
            break;
        }
        run.terminal.append(buffer, static_cast<size_t>(got));
    }
    // The setup program prints a few lines: they fit the pipe's buffer.
    char buffer[4096];
    for (int got = 0; (got = output.readBytes(buffer, sizeof(buffer))) > 0;) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    // Only this path sets the status and exited; the timeout path returns the defaults.
    run.status = process.wait();
    run.exited = true;
    return run;
}

}  // namespace apptest
