#pragma once

#include <Poco/Process.h>

#include <string>

namespace apptest {

// What a run of the installer program left.
struct InstallerRun {
    bool exited = false;
    int status = -1;
    std::string terminal;  // standard error
    std::string output;    // standard output (the setup program's)
};

// Runs the test build of the installer (no display: the terminal view) with
// the environment added to its own, in `folder`, and waits for it to end;
// after timeoutMs it is killed and the answer says it did not exit. With
// asNobody, it runs as the user nobody (through setpriv).
InstallerRun RunInstaller(const Poco::Process::Env& env, const std::string& folder, bool asNobody,
                          int timeoutMs);

}  // namespace apptest
