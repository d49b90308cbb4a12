#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace webinstaller {

// Used on the dialog's thread only. The numbers under the progress bar: what
// has come of how much, the speed over the last few seconds and the time
// left at that speed ("12.3 MB of 40.0 MB — 1.2 MB/s — about 30 s left").
// The caller gives the time of each sample, so the meter has no clock.
class CTransferMeter {
  public:
    // The speed is measured over this many milliseconds.
    static constexpr int64_t kWindowMs = 5000;

    void Reset();
    void Sample(int64_t nowMs, int64_t received);
    // Bytes per second over the window; 0 before a second has passed.
    double Speed() const;
    // The line for `total` bytes (0: the size is not known).
    std::string Line(int64_t total) const;

    // "999 bytes", "12.3 kB", "12.3 MB", "1.2 GB": decimal units, one decimal.
    static std::string FormatSize(int64_t bytes);
    // "about 30 s left", "about 4 min left", "about 2 h left".
    static std::string FormatTimeLeft(int64_t seconds);

  private:
    struct Point {
        int64_t timeMs;
        int64_t bytes;
    };
    std::deque<Point> points_;
};

}  // namespace webinstaller
