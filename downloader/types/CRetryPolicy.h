#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <random>
#include <string>

namespace downloader {

// Used by one thread (the worker's, or the planning thread for the probe).
//
// The one retry policy of the engine, shared by the probe and the workers:
// which outcomes are worth another attempt, how many attempts a request gets
// (the configured retry count, at least one) and how long to wait before the
// next one. The wait doubles with every failed attempt from the configured
// retry wait, up to kMaxDoublings doublings, and is drawn at random from its
// upper half so that connections refused together do not come back together.
// A server's Retry-After is honoured up to the same bound: a hostile server
// cannot park the download for hours, and a long wait never exceeds what the
// user allowed through the retry wait.
class CRetryPolicy {
  public:
    static constexpr int32_t kMaxDoublings = 6;

    // retries: the configured count (0 or less: a single attempt).
    // waitMs: the first wait; 0 retries at once.
    CRetryPolicy(int32_t retries, int32_t waitMs);
    CRetryPolicy(int32_t retries, int32_t waitMs, uint32_t seed);

    // Outcomes that say nothing about the file itself: connection failures,
    // resets, time-outs, short or unreadable answers, 5xx, 408 and 429. Any
    // other 4xx, a host name that does not resolve and every local failure
    // end the request at once. (A worker treats 403 apart: after a good probe
    // it is the connection limit.)
    static bool IsRetried(int32_t code);
    // IsRetried, and a host name that does not resolve when namesRetried
    // (CConfig::RetryUnresolvedNames).
    static bool IsRetried(int32_t code, bool namesRetried);

    // Attempts in all.
    int32_t GetAttempts() const { return attempts_; }
    // Failed attempts counted so far.
    int32_t GetFailures() const { return failures_; }
    // Counts a failed attempt; true when another attempt is allowed.
    bool Fail();
    // The wait before the next attempt, milliseconds; retryAfterMs (negative:
    // none) is the server's own wish and is honoured up to GetMaxWait.
    long NextWait(long retryAfterMs = -1);
    // The longest wait this policy ever asks for.
    long GetMaxWait() const;

    // A Retry-After value in milliseconds: delta seconds or an HTTP date
    // ("Sun, 06 Nov 1994 08:49:37 GMT", relative to now, 0 when past), at
    // most a day; -1 when it is neither.
    static long ParseRetryAfter(const std::string& text, const Poco::Timestamp& now);

  private:
    int32_t attempts_;
    long waitMs_;
    int32_t failures_ = 0;
    std::minstd_rand random_;
};

}  // namespace downloader
