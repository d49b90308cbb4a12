#pragma once

#include <cstdint>
#include <string>

namespace downloader {

// What a probe learnt about the file at one source.
struct SourceFacts {
    // -1: the server named no size.
    int64_t size = -1;
    bool rangeSupported = false;
    // ETag, else Last-Modified, else empty (CServerFile::GetValidator).
    std::string validator;
};

// Whether a further source (a mirror) may carry ranges of the file that the
// reference source (the first one that answered) describes. Empty when it
// may; else why not, for a warning.
//
// - Both must name the same size, and both must take ranges: a source that
//   can only send the whole file cannot share it with others.
// - Validators are compared when both give one of the same kind (two ETags,
//   weak or not, or two dates): they must be equal. A source that gives
//   another kind or none is taken on its size: each connection guards its
//   ranges with its own source's validator, so a file that changes there
//   during the run is still refused.
std::string SourceDisagreement(const SourceFacts& reference, const SourceFacts& candidate);

}  // namespace downloader
