#pragma once

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include <memory>
#include <string>

#include "downloader/net/CConnectionWaker.h"

namespace downloader {

// Used by the one thread that owns the connection; its waker (any thread)
// calls WakeLocked with the group's lock held.
//
// A stream socket that a CConnectionWaker can end: WakeLocked shuts the
// connection down, so a read blocked on it returns at once (the end of the
// stream) and later reads and connects fail at once. Closing takes the
// group's lock. A connect waits in short steps and looks at the woken flag
// between them, because shutting down a socket whose connect has not been
// sent yet does nothing.
//
// Reads wait in poll for at most the receive time-out, the group's deadline
// and, on a watched socket, the end of the current speed window: a
// connection that brought fewer than minSpeed × minSpeedTime bytes in a
// window of minSpeedTime seconds fails with a TimeoutException, and the
// reason is left in the group. Between BeginStep and EndStep they also
// fail once the step's time is up: a TLS handshake or an answer's head must
// end as a whole within its time, however slowly its bytes trickle in.
class CWakeableSocketImpl : public Poco::Net::StreamSocketImpl {
  public:
    // How long one step of a connect waits before it looks at the flag.
    static constexpr long kConnectStepMs = 50;

    // Registers the socket in the group; woken at once when the group is.
    CWakeableSocketImpl(std::shared_ptr<CConnectionWaker::Group> group, bool watched);

    // The group's lock held. The waker holds it through its own pointer to
    // the group, which the analysis cannot tell is this socket's group_: the
    // requirement is stated here, not checked.
    void WakeLocked() NO_THREAD_SAFETY_ANALYSIS;
    // The same without the woken flag: only this connection ends.
    void ShutDownLocked() NO_THREAD_SAFETY_ANALYSIS;
    bool IsWoken() const EXCLUDES(group_->mutex);

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    void close() override;
    using StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags) override;
    // What SpliceTo answers when the pipe has no room left, and when it
    // would have to wait but was told not to.
    static constexpr int kPipeFull = -1;
    static constexpr int kWouldWait = -2;
    // Moves up to length bytes from the connection into the (non-blocking)
    // pipe without copying them, waiting and failing as receiveBytes does:
    // the bytes moved, 0 at the end of the stream, or kPipeFull; kWouldWait
    // without `mayWait` when no byte is there yet.
    int SpliceTo(int pipe, int length, bool mayWait = true);
    void setReceiveTimeout(const Poco::Timespan& timeout) override;

    // Until EndStep, a read fails once `micros` have passed from now, with
    // "`what` did not end within N ms" (micros <= 0: no bound).
    void BeginStep(const std::string& what, int64_t micros);
    void EndStep();

  protected:
    ~CWakeableSocketImpl() override;

  private:
    // Throws ConnectionAbortedException once woken.
    void ThrowIfWoken() const;
    // Takes a connection the shelf holds for `address` as this socket's
    // (not yet made, not woken); false when there is none.
    bool AdoptPrepared(const Poco::Net::SocketAddress& address);
    // Starts a connect of the socket's own (non-blocking): true while it is
    // under way, false when it is made already; throws when it failed at
    // once or the group was woken.
    bool StartConnect(const Poco::Net::SocketAddress& address);
    // Waits in steps until the connect that is under way ends; throws when
    // it failed, timed out or the group was woken.
    void WaitConnected(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout);
    // Opens the group's connections ahead to `address` when it asks for
    // them and has not opened them for it yet.
    void PrepareOthers(const Poco::Net::SocketAddress& address);
    // Waits until the socket is readable within the limits above; throws
    // TimeoutException (reason in the group) when one of them passes.
    void WaitReadable();
    // Why the step failed: nothing came at all, or not all of it.
    std::string StepFailure() const;
    // The earliest of the group's deadline and the step's end; 0: none.
    int64_t EarliestEnd() const;
    // Sends the acknowledgement the kernel may be holding back.
    void AckNow();
    [[noreturn]] void GiveUp(const std::string& reason);

    // Constant after construction.
    const std::shared_ptr<CConnectionWaker::Group> group_;
    // The group's mutex also guards the closing of the descriptor.
    bool woken_ GUARDED_BY(group_->mutex) = false;

    // Owner's thread only; limits copied from the group at construction.
    int64_t minSpeed_ = 0;
    int64_t minSpeedTime_ = 0;
    int64_t receiveTimeout_ = 0;  // microseconds, 0: none
    int64_t windowStart_ = 0;
    int64_t windowBytes_ = 0;
    int64_t received_ = 0;  // bytes, all reads
    int64_t stepEnd_ = 0;   // microseconds since 1970, 0: no step
    int64_t stepFrom_ = 0;  // received_ when the step began
    int64_t stepMicros_ = 0;
    std::string step_;
};

}  // namespace downloader
