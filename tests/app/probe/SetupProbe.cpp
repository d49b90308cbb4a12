// A setup program for the installer's tests: it writes what it was started
// with into "probe-report" in its working folder, one item a line:
// "cwd=<folder>", "arg=<argument>" for each argument after the program's
// name, "env=<entry>" for each environment entry and "fd=<n>" for each open
// descriptor.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    std::vector<std::string> lines;
    char folder[4096] = {};
    lines.push_back(std::string("cwd=") + (::getcwd(folder, sizeof(folder)) ? folder : "?"));
    for (int i = 1; i < argc; ++i) {
        lines.push_back(std::string("arg=") + argv[i]);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        lines.push_back(std::string("env=") + *entry);
    }
    // Listed before the report is opened: only what the program was given.
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return EXIT_FAILURE;
    }
    for (dirent* entry = ::readdir(fds); entry != nullptr; entry = ::readdir(fds)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && std::stoi(name) != ::dirfd(fds)) {
            lines.push_back("fd=" + name);
        }
    }
    ::closedir(fds);
    FILE* report = std::fopen("probe-report", "w");
    if (report == nullptr) {
        return EXIT_FAILURE;
    }
    for (const std::string& line : lines) {
        std::fprintf(report, "%s\n", line.c_str());
    }
    return std::fclose(report) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
