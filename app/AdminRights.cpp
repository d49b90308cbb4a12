/*
 * Decides whether the installer may run with root rights and, if not, how to get them.
 * IsAdministrator and OwnsFolder test the effective user. AgentRunning scans the all-digit entries
 * of a process table and reads each one's NUL-separated command line until one names a polkit
 * agent or a shell that has one built in. ProgramPath and ManualCommand give the "sudo" line shown
 * to a user. PkexecArguments and RestartThroughPkexec replace the process with pkexec, passing on
 * only display and locale variables through /usr/bin/env.
 */
#include "app/AdminRights.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace webinstaller {

namespace {

// The desktop shells that are their own polkit agent.
const char* const kShellsWithAgents[] = {"gnome-shell", "cinnamon",    "budgie-polkit-dialog",
                                         "lxpolkit",    "xfce-polkit", "mate-polkit"};

// A file that cannot be opened yields an empty string, which NamesAnAgent treats as no agent.
std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool NamesAnAgent(const std::string& commandLine) {
    // Both words may appear anywhere in the command line, arguments included.
    if (commandLine.find("polkit") != std::string::npos &&
        commandLine.find("agent") != std::string::npos) {
        return true;
    }
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    // The program is the text before the first NUL. With no slash, rfind gives npos and npos + 1
    // wraps to 0, so the whole program is the name: "/usr/bin/cinnamon\0--replace" gives
    // "cinnamon".
    const std::string name = program.substr(program.rfind('/') + 1);
    for (const char* shell : kShellsWithAgents) {
        if (name == shell) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CAdminRights::IsAdministrator() {
    return ::geteuid() == 0;
}

bool CAdminRights::OwnsFolder(const std::string& path) {
    struct stat info {};
    // lstat does not follow a link, so a link to a folder fails S_ISDIR; a missing path also
    // answers false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool CAdminRights::AgentRunning(const std::string& procRoot) {
    DIR* processes = ::opendir(procRoot.c_str());
    if (processes == nullptr) {
        return false;
    }
    bool found = false;
    // Entries are still read after a match but no longer examined; only all-digit names (process
    // IDs) are looked at, which skips "self" and the like.
    while (const dirent* entry = ::readdir(processes)) {
        const std::string name = entry->d_name;
        if (!found && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            found = NamesAnAgent(ReadWhole(procRoot + "/" + name + "/cmdline"));
        }
    }
    ::closedir(processes);
    return found;
}

std::string CAdminRights::ProgramPath() {
    char path[4096];
    // readlink adds no NUL, so the string is built from the count it returns; on failure the
    // fallback name is answered.
    const ssize_t got = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return got > 0 ? std::string(path, static_cast<size_t>(got)) : std::string("web-installer");
}

std::string CAdminRights::ManualCommand(const std::string& program) {
    // A path free of blanks, quotes, backslash, "$" and "`" goes unquoted. Otherwise it is put in
    // single quotes with each quote inside turned into '\'', so "/opt/it's" gives sudo
    // '/opt/it'\''s'.
    if (program.find_first_of(" \t'\"\\$`") == std::string::npos) {
        return "sudo " + program;
    }
    std::string quoted = "'";
    for (char c : program) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "sudo " + quoted + "'";
}

std::vector<std::string> CAdminRights::PkexecArguments(const std::string& program,
                                                       const char* const* environment) {
    std::vector<std::string> arguments = {kPkexec, "/usr/bin/env"};
    // A null environment yields just pkexec, /usr/bin/env and the program. rfind("LC_", 0) is a
    // prefix test, so "LC_ALL=C" is kept.
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" ||
            name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0) {
            arguments.push_back(text);
        }
    }
    arguments.push_back(program);
    return arguments;
}

void CAdminRights::RestartThroughPkexec(const std::string& program) {
    std::vector<std::string> arguments = PkexecArguments(program, environ);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // The pointers refer into `arguments`, which must stay alive and unchanged until execve.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // pkexec finds the session from its parent; it needs nothing else of ours.
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path.data(), nullptr};
    ::execve(kPkexec, argv.data(), envp);
}

}  // namespace webinstaller
