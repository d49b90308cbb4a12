#pragma once

// Shared by the fuzz targets: every target defines LLVMFuzzerTestOneInput and
// states what must hold for any input with FUZZ_CHECK. A failed check aborts,
// so libFuzzer keeps the input and the corpus replay test fails on it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                         std::string(what).c_str());                                               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzzing {

// A scratch folder of this process for targets that read files; removed at exit.
const std::string& ScratchFolder();

// Writes bytes to path, replacing the file.
void WriteBytes(const std::string& path, const uint8_t* data, std::size_t size);

}  // namespace fuzzing
