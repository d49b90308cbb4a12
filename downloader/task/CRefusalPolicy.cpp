#include "downloader/task/CRefusalPolicy.h"

#include "downloader/types/CProgress.h"
#include "downloader/workers/CDownloader.h"

namespace downloader {

void CRefusalPolicy::OnWorkerFinished(CWorkerRegistry& workers, const CDownloader* worker) {
    if (!RestartOne(workers) && worker != nullptr && worker->IsConnected()) {
        ++credits_;
    }
}

bool CRefusalPolicy::UseCredit(CWorkerRegistry& workers) {
    if (credits_ <= 0) {
        return false;
    }
    --credits_;
    return RestartOne(workers);
}

bool CRefusalPolicy::HandOver(CWorkerRegistry& workers, CRangeBoard& board, CDownloader* worker) {
    const int32_t index = workers.IndexOf(worker);
    const ProgressPtr progress = worker != nullptr ? worker->GetProgress() : ProgressPtr();
    if (index < 0 || !workers.AnyOtherLive(worker) || progress.isNull()) {
        return false;
    }
    workers.At(index).handedOver = true;
    board.Release(progress->GetInfo().GetWriteToken());
    return true;
}

void CRefusalPolicy::Revive(CWorkerRegistry& workers, CRangeBoard& board) {
    if (!board.HasUnowned()) {
        return;
    }
    for (auto& entry : workers.All()) {
        const ProgressPtr progress = entry.worker->GetProgress();
        if (!entry.handedOver || progress.isNull()) {
            continue;
        }
        const uint64_t token = progress->GetInfo().GetWriteToken();
        if (!board.TakeIfFree(token)) {
            continue;
        }
        if (entry.worker->Restart()) {
            entry.handedOver = false;
            entry.state = DownloadState::Connecting;
        } else {
            board.Release(token);
        }
    }
}

void CRefusalPolicy::AbortIfIdle(CWorkerRegistry& workers) {
    bool active = false;
    bool refused = false;
    for (const DownloadState state : workers.CountedStates(false)) {
        active =
            active || state == DownloadState::Downloading || state == DownloadState::Connecting;
        refused = refused || state == DownloadState::Forbidden;
    }
    if (!active && refused) {
        AbortWaiting(workers);
    }
}

void CRefusalPolicy::AbortWaiting(CWorkerRegistry& workers) {
    for (auto& entry : workers.All()) {
        if (!entry.handedOver) {
            entry.worker->AbortIfForbidden();
        }
    }
}

bool CRefusalPolicy::GiveUpHandedOver(CWorkerRegistry& workers) {
    bool waiting = false;
    for (auto& entry : workers.All()) {
        if (entry.handedOver) {
            entry.handedOver = false;
            entry.worker->AbortIfForbidden();
            waiting = true;
        }
    }
    return waiting;
}

bool CRefusalPolicy::RestartOne(CWorkerRegistry& workers) {
    for (auto& entry : workers.All()) {
        if (!entry.handedOver && entry.worker->GetState() == DownloadState::Forbidden &&
            entry.worker->Restart()) {
            return true;
        }
    }
    return false;
}

}  // namespace downloader
