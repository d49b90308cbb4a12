/*
 * Scans the sources once for the live one with the fewest connections.
 */
#include "downloader/task/SourcePick.h"

#include <cstddef>

namespace downloader {

int32_t LeastLoadedSource(const std::vector<bool>& live, const std::vector<int32_t>& connections) {
    auto loadOf = [&connections](std::size_t i) {
        // A source past the end of connections counts as having none.
        return i < connections.size() ? connections[i] : 0;
    };
    int32_t best = -1;
    for (std::size_t i = 0; i < live.size(); ++i) {
        // Strict < keeps the lowest index on ties.
        if (live[i] && (best < 0 || loadOf(i) < loadOf(static_cast<std::size_t>(best)))) {
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

}  // namespace downloader
