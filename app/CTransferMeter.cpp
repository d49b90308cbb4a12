/*
 * Measures transfer speed from a sliding window of (time, bytes) samples kept in a deque and turns
 * the result into the text under the progress bar. Sample appends a point and trims old ones;
 * Speed compares the oldest point with the newest; Line combines the received bytes, the total,
 * the speed and the time left, using FormatSize and FormatTimeLeft.
 */
#include "app/CTransferMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/Translation.h"

namespace webinstaller {

namespace {

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

}  // namespace

void CTransferMeter::Reset() {
    points_.clear();
}

void CTransferMeter::Sample(int64_t nowMs, int64_t received) {
    // Fewer bytes than the last sample means the transfer started over; keeping the old points
    // would give a negative speed.
    if (!points_.empty() && received < points_.back().bytes) {
        points_.clear();  // a new run
    }
    points_.push_back(Point{nowMs, received});
    // Keep one point at or before the window's start.
    while (points_.size() > 2 && nowMs - points_[1].timeMs >= kWindowMs) {
        points_.pop_front();
    }
}

double CTransferMeter::Speed() const {
    if (points_.size() < 2) {
        return 0.0;
    }
    const int64_t span = points_.back().timeMs - points_.front().timeMs;
    // Less than a second of samples gives 0 instead of a wild first estimate.
    if (span < 1000) {
        return 0.0;
    }
    return static_cast<double>(points_.back().bytes - points_.front().bytes) * 1000.0 /
           static_cast<double>(span);
}

std::string CTransferMeter::Line(int64_t total) const {
    const int64_t received = points_.empty() ? 0 : points_.back().bytes;
    if (total <= 0) {
        return FormatSize(received);
    }
    std::string line = Format(Tr("{} of {}"), {FormatSize(received), FormatSize(total)});
    const double speed = Speed();
    // At least 1 byte per second keeps the time left finite; it is rounded up, so 0.4 s left shows
    // as 1 s.
    if (speed >= 1.0 && received < total) {
        const auto left =
            static_cast<int64_t>(std::ceil(static_cast<double>(total - received) / speed));
        line += " \u2014 " + Format(Tr("{}/s"), {FormatSize(static_cast<int64_t>(speed))}) +
                " \u2014 " + FormatTimeLeft(left);
    }
    return line;
}

std::string CTransferMeter::FormatSize(int64_t bytes) {
    if (bytes < 1000) {
        return Format(Tr("{} bytes"), {std::to_string(bytes)});
    }
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    // 999.95 kB would print as "1000.0 kB".
    while (value >= 999.95 && unit + 1 < sizeof(units) / sizeof(units[0])) {
        value /= 1000.0;
        ++unit;
    }
    return OneDecimal(value) + " " + units[unit];
}

std::string CTransferMeter::FormatTimeLeft(int64_t seconds) {
    if (seconds < 60) {
        // Under a second still shows 1 s; minutes and hours round to the nearest, so 89 s gives 1
        // min, 90 s gives 2 min and 5400 s gives 2 h.
        return Format(Tr("about {} s left"), {std::to_string(std::max<int64_t>(seconds, 1))});
    }
    if (seconds < 3600) {
        return Format(Tr("about {} min left"), {std::to_string((seconds + 30) / 60)});
    }
    return Format(Tr("about {} h left"), {std::to_string((seconds + 1800) / 3600)});
}

}  // namespace webinstaller
