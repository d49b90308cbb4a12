#pragma once

#include <cstdint>

#include "downloader/task/CRangeBoard.h"
#include "downloader/task/CWorkerRegistry.h"

namespace downloader {

class CDownloader;

// Used under the run lock only (CRunController's member, GUARDED_BY that lock).
//
// What the run does with workers that a server refused (HTTP 403 after the
// probe: its limit of connections per client). A refused worker's range goes
// at once to a connection that is live now (HandOver); its worker waits in
// Forbidden. Each worker that finishes after having connected hands its
// connection to a waiting one (a restart), or leaves a credit for the next
// worker to be refused. A range given up that no live connection took goes
// back to its worker when a connection becomes free (Revive). Once no worker
// is active any more, none will hand a connection over: the waiting ones are
// given up, so that the run reaches its end instead of waiting for ever.
class CRefusalPolicy {
  public:
    // `worker` finished its range while others go on: a waiting refused
    // worker takes its connection; else, when it held one, a credit is kept.
    void OnWorkerFinished(CWorkerRegistry& workers, const CDownloader* worker);
    // A worker gave up refused: true when a credit restarted a waiting one
    // (nothing more to do), false when the task goes on with the refusal.
    bool UseCredit(CWorkerRegistry& workers);
    // `worker` (of this run) was refused: true when a live connection takes
    // its range over (released on the board); it then waits handed over.
    bool HandOver(CWorkerRegistry& workers, CRangeBoard& board, CDownloader* worker);
    // A connection has become free: handed-over workers whose ranges nobody
    // took try again.
    void Revive(CWorkerRegistry& workers, CRangeBoard& board);
    // Gives up the waiting workers once no counted worker is active.
    void AbortIfIdle(CWorkerRegistry& workers);
    // Gives up every counted worker that waits refused.
    static void AbortWaiting(CWorkerRegistry& workers);
    // The run cannot complete: handed-over workers are given up like any
    // refused worker (they count again). True when there were any.
    static bool GiveUpHandedOver(CWorkerRegistry& workers);

  private:
    // Restarts the first counted worker that waits refused.
    static bool RestartOne(CWorkerRegistry& workers);

    // Connections that finished while no refused worker waited.
    int32_t credits_ = 0;
};

}  // namespace downloader
