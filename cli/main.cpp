#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CInputFile.h"
#include "cli/CSegfetch.h"
#include "cli/CSegfetchOptions.h"
#include "cli/ExitStatus.h"

namespace {

std::atomic<int> g_stopSignal{0};

extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

// The one line of what is wrong and where to read more, as other
// command-line tools do; the whole help would bury the line.
int UsageError(const std::string& error) {
    std::cerr << "segfetch: " << segfetch::CSegfetchOptions::MaskPasswords(error)
              << "\nTry 'segfetch --help' for more information." << std::endl;
    return segfetch::kExitUsage;
}

// The files of --input-file, one after the other with the same options: a
// failed one is reported and the next one follows; a stop ends the list.
int RunInputFile(const segfetch::CSegfetchOptions& options) {
    std::vector<segfetch::CInputFile::Group> groups;
    std::string error;
    std::ifstream file;
    if (options.inputFile != "-") {
        file.open(options.inputFile);
        if (!file) {
            return UsageError("--input-file: cannot open " + options.inputFile);
        }
    }
    std::istream& input = options.inputFile == "-" ? std::cin : file;
    if (!segfetch::CInputFile::Read(input, groups, error)) {
        return UsageError("--input-file " + options.inputFile + ": " + error);
    }
    if (groups.empty()) {
        return UsageError("--input-file " + options.inputFile + ": no URL in it");
    }
    // A name and a digest each belong to one file.
    for (const auto& single :
         {std::make_pair("-o", &options.name), std::make_pair("--checksum", &options.checksum)}) {
        if (!single.second->empty() && groups.size() > 1) {
            return UsageError(std::string(single.first) + " names one file; --input-file " +
                              options.inputFile + " lists " + std::to_string(groups.size()));
        }
    }
    bool failed = false;
    for (const auto& group : groups) {
        segfetch::CSegfetchOptions one = options;
        one.url = group.front();
        one.mirrors.assign(group.begin() + 1, group.end());
        segfetch::CSegfetch fetch(one, g_stopSignal, std::cout, std::cerr);
        const int status = fetch.Run();
        if (g_stopSignal != 0) {
            return status;
        }
        failed = failed || status != segfetch::kExitOk;
    }
    return failed ? segfetch::kExitFailed : segfetch::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    segfetch::CSegfetchOptions options;
    std::string error;
    if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        return UsageError(error);
    }
    if (options.version) {
        std::cout << segfetch::CSegfetchOptions::VersionText();
        return 0;
    }
    if (options.help) {
        std::cout << segfetch::CSegfetchOptions::Usage();
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (!options.inputFile.empty()) {
        return RunInputFile(options);
    }
    segfetch::CSegfetch fetch(options, g_stopSignal, std::cout, std::cerr);
    return fetch.Run();
}
