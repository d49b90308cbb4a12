/*
 * Keeps the run's worker entries and answers queries over them, most of which skip handed-over
 * entries. Take empties the registry so that StopAll can stop the taken workers outside the run
 * lock. The queries scan entries_ linearly; ConnectionsPerSource reads the state each worker last
 * reported, AnyOtherLive asks the workers now, and CountedStates does either.
 */
#include "downloader/task/CWorkerRegistry.h"

#include <algorithm>

#include "downloader/files/CFileSegmentInfo.h"
#include "downloader/types/CProgress.h"
#include "downloader/workers/CDownloader.h"

namespace downloader {

namespace {

// Only Downloading and Connecting count as live; Stopped, Completed, Forbidden and Failed do not.
bool Live(DownloadState state) {
    return state == DownloadState::Downloading || state == DownloadState::Connecting;
}

}  // namespace

CWorkerRegistry::Entries CWorkerRegistry::Take() {
    Entries taken;
    // Swapping leaves entries_ empty without copying the shared pointers.
    taken.swap(entries_);
    return taken;
}

void CWorkerRegistry::StopAll(Entries& workers) {
    for (auto& entry : workers) {
        entry.worker->Stop();
    }
    // Dropping the last reference ends each worker's thread (quit, join).
    workers.clear();
}

int32_t CWorkerRegistry::IndexOf(const CDownloader* worker) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].worker.get() == worker) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

std::vector<DownloadState> CWorkerRegistry::CountedStates(bool recorded) const {
    std::vector<DownloadState> states;
    states.reserve(entries_.size());
    for (const auto& entry : entries_) {
        // Handed-over workers wait in Forbidden and are left out of the run's state.
        if (!entry.handedOver) {
            states.push_back(recorded ? entry.state : entry.worker->GetState());
        }
    }
    return states;
}

bool CWorkerRegistry::AnyHandedOver() const {
    for (const auto& entry : entries_) {
        if (entry.handedOver) {
            return true;
        }
    }
    return false;
}

CDownloader* CWorkerRegistry::FetcherOf(uint64_t token) {
    for (auto& entry : entries_) {
        const ProgressPtr progress = entry.worker->GetProgress();
        // A worker with no progress object has no token to match.
        if (!entry.handedOver && !progress.isNull() &&
            progress->GetInfo().GetWriteToken() == token) {
            return entry.worker.get();
        }
    }
    return nullptr;
}

std::vector<int32_t> CWorkerRegistry::ConnectionsPerSource(int32_t sources) const {
    // A negative count gives an empty vector, and entries whose source falls outside 0 to
    // sources-1 are not counted.
    std::vector<int32_t> connections(static_cast<size_t>(std::max(sources, 0)), 0);
    for (const auto& entry : entries_) {
        const DownloadState state = entry.state;
        // Uses the recorded state, so a worker last reported Completed or Failed frees its slot:
        // two workers on source 1, one of them Failed, give connections[1] = 1.
        if (!entry.handedOver && state != DownloadState::Completed &&
            state != DownloadState::Failed && entry.source >= 0 && entry.source < sources) {
            ++connections[static_cast<size_t>(entry.source)];
        }
    }
    return connections;
}

bool CWorkerRegistry::AnyOtherLive(const CDownloader* worker) const {
    for (const auto& entry : entries_) {
        if (entry.worker.get() != worker && !entry.handedOver && Live(entry.worker->GetState())) {
            return true;
        }
    }
    return false;
}

}  // namespace downloader
