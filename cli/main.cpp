#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CSegfetch.h"
#include "cli/CSegfetchOptions.h"

namespace {

std::atomic<int> g_stopSignal{0};

extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

}  // namespace

int main(int argc, char** argv) {
    segfetch::CSegfetchOptions options;
    std::string error;
    if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::cerr << "segfetch: " << error << "\n\n" << segfetch::CSegfetchOptions::Usage();
        return segfetch::CSegfetch::kExitUsage;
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

    segfetch::CSegfetch fetch(options, g_stopSignal, std::cout, std::cerr);
    return fetch.Run();
}
