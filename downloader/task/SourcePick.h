#pragma once

#include <cstdint>
#include <vector>

namespace downloader {

// Which source a connection goes to: the live one with the fewest
// connections, the lowest index among equals, so that connections handed
// out one after another go round the sources and every live source gets one
// before any gets a second. -1 when no source is live. `live` and
// `connections` are indexed by source.
int32_t LeastLoadedSource(const std::vector<bool>& live, const std::vector<int32_t>& connections);

}  // namespace downloader
