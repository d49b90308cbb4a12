// Runs a fuzz target's entry point over saved inputs without libFuzzer, so
// every compiler's build replays the corpus: each argument is a file or a
// folder of files. Exits 1 when no input was found; a failed check aborts,
// and an input still running after kSecondsPerInput ends the process by
// SIGALRM (its name is the last one printed).

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"

namespace {

constexpr unsigned kSecondsPerInput = 20;

void Collect(const std::string& path, std::vector<std::string>& files) {
    Poco::File file(path);
    if (file.isDirectory()) {
        for (Poco::DirectoryIterator it(file), end; it != end; ++it) {
            Collect(it->path(), files);
        }
    } else if (file.isFile()) {
        files.push_back(path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        Collect(argv[i], files);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        alarm(kSecondsPerInput);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        alarm(0);
    }
    std::fprintf(stderr, "replayed %zu inputs\n", files.size());
    return 0;
}
