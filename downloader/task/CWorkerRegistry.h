#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <vector>

#include "downloader/types/DownloadState.h"

namespace downloader {

class CDownloader;

// Used under the run lock only (CRunController's member, GUARDED_BY that lock);
// it calls into the workers, whose own locks come after the task's.
//
// The workers of one run, in the order they were made (a worker's index is
// its place here and names it to the client), with what the task keeps of
// each: the state it last reported, whether its completion was reported,
// whether its range went to another connection after a refusal, and the
// source it fetches from.
class CWorkerRegistry {
  public:
    struct Entry {
        Poco::SharedPtr<CDownloader> worker;
        DownloadState state;
        // Its OnSegmentComplete was sent in this run.
        bool completeReported = false;
        // Refused, its range went to another connection: it waits in
        // Forbidden and no longer counts for the run's state.
        bool handedOver = false;
        // Index in the run's sources of the source its job fetches from.
        int32_t source = 0;
    };
    using Entries = std::vector<Entry>;

    void Add(const Entry& entry) { entries_.push_back(entry); }
    int32_t Size() const { return static_cast<int32_t>(entries_.size()); }
    bool Empty() const { return entries_.empty(); }
    Entry& At(int32_t index) { return entries_[static_cast<size_t>(index)]; }
    Entries& All() { return entries_; }
    const Entries& All() const { return entries_; }
    // Takes every worker out (the registry is empty afterwards).
    Entries Take();
    // Without the run lock: stops the workers and lets their threads end.
    static void StopAll(Entries& workers);

    // -1 when `worker` is not of this run.
    int32_t IndexOf(const CDownloader* worker) const;
    // The states of the workers that still count (not handed over), as they
    // reported them (`recorded`) or as they are now.
    std::vector<DownloadState> CountedStates(bool recorded) const;
    bool AnyHandedOver() const;
    // The live worker whose job is record `token`, if any.
    CDownloader* FetcherOf(uint64_t token);
    // The connections each of `sources` sources has now: workers that count
    // and have not ended.
    std::vector<int32_t> ConnectionsPerSource(int32_t sources) const;
    // Some worker other than `worker` that counts is downloading or
    // connecting now.
    bool AnyOtherLive(const CDownloader* worker) const;

  private:
    Entries entries_;
};

}  // namespace downloader
