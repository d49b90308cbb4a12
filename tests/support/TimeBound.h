#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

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

// Polls `done` every few milliseconds until it holds or TimeBound(boundMs)
// has passed; whether it held. For a state that only a getter shows.
template <typename Predicate>
bool Eventually(Predicate done, int64_t boundMs) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeBound(boundMs));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // poll interval
    }
    return true;
}

}  // namespace testsupport
