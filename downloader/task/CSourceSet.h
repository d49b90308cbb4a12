#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "downloader/types/CInfo.h"
#include "downloader/types/RequestHeaders.h"

namespace downloader {

// Used under its run lock (CRunController).
//
// The servers a run fetches the file from (the task's URL, mirrors) in the
// order the plan found them, and which of them still take connections. A
// source that failed during the run is dropped once and gets no more
// connections; the run goes on as long as one lives.
class CSourceSet {
  public:
    struct Source {
        std::string url;
        RequestHeaders headers;
        std::string validator;
        bool live = true;
    };

    void Clear() { sources_.clear(); }
    void Add(Source source) { sources_.push_back(std::move(source)); }
    int32_t Size() const { return static_cast<int32_t>(sources_.size()); }
    bool Has(int32_t index) const { return index >= 0 && index < Size(); }
    const std::string& UrlOf(int32_t index) const { return At(index).url; }

    // Points the job at the source: its URL, headers and index, and with
    // several sources its validator (each guards its own ranges).
    void AimAt(CInfo& job, int32_t index) const;
    // The live source for one more connection (see LeastLoadedSource), given
    // each source's connections. With `failed` (an index) that source is not
    // chosen, and only one spoken like it is: the worker stays the same.
    // -1 when none is left.
    int32_t Pick(int32_t failed, const std::vector<int32_t>& connections) const;
    // Takes the source out: the warning to give when it was live, else
    // empty (it was dropped already).
    std::string Drop(int32_t index, int32_t code);

  private:
    const Source& At(int32_t index) const { return sources_[static_cast<size_t>(index)]; }

    std::vector<Source> sources_;
};

}  // namespace downloader
