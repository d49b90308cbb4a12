#pragma once

#include <string>
#include <vector>

namespace webinstaller {

// Any thread; reads the process table and the running program's path. The
// installer runs what it downloads as root, so it needs root from the
// start: started by an ordinary user it offers to start again through
// pkexec (which asks for the administrator's password through the desktop's
// polkit agent), and where there is no agent it says how to start it.
class CAdminRights {
  public:
    // Whether the process runs as root.
    static bool IsAdministrator();
    // Whether the data root is a folder of the running user's (not a link):
    // a build for one user's own data root (scripts/demo) needs no root.
    static bool OwnsFolder(const std::string& path);
    // Whether a polkit authentication agent runs on this machine (a process
    // whose command line names a polkit agent, or a desktop shell that has
    // one built in), looked up under procRoot ("/proc").
    static bool AgentRunning(const std::string& procRoot = "/proc");
    // The running program's own path.
    static std::string ProgramPath();
    // How an administrator starts it from a terminal: "sudo <path>" (the
    // path quoted when it needs it).
    static std::string ManualCommand(const std::string& program);
    // The arguments of pkexec for the program: "/usr/bin/env" with the
    // display and locale variables of the caller's environment (pkexec
    // passes none), then the program.
    static std::vector<std::string> PkexecArguments(const std::string& program,
                                                    const char* const* environment);
    // Replaces the process by pkexec with those arguments and a minimal
    // environment; returns only when that fails.
    static void RestartThroughPkexec(const std::string& program);

    static constexpr char kPkexec[] = "/usr/bin/pkexec";
};

}  // namespace webinstaller
