#pragma once

#include <cstdint>
#include <cstdlib>

namespace testsupport {

// A time bound that a test asserts (a stop within a second, a time-out that
// ends a wait), widened by the factor in WEBINSTALLER_TEST_TIME_SCALE. The
// sanitizer builds set it (their threads run several times slower, and on a
// loaded machine slower still); the normal build checks each bound as promised.
inline int64_t TimeBound(int64_t bound) {
    const char* text = std::getenv("WEBINSTALLER_TEST_TIME_SCALE");
    const long scale = text ? std::strtol(text, nullptr, 10) : 1;
    return scale > 1 && scale <= 100 ? bound * scale : bound;
}

}  // namespace testsupport
