/*
 * Draws download progress on a stream. Begin records where this run starts. Update may be called
 * often but draws only once its step has passed (half a second on a terminal, a second elsewhere)
 * unless forced. Finish prints the size, the time taken and the average speed. Compose, HumanSize
 * and Duration build text without state, and Width reads the terminal's columns each time a line
 * is drawn in place.
 */
#include "cli/CProgressLine.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace segfetch {
namespace {

// Between two lines in place, and between two plain lines.
constexpr Poco::Timestamp::TimeDiff kTerminalStepUs = 500000;
constexpr Poco::Timestamp::TimeDiff kPlainStepUs = 1000000;
// Weight of the newest step in the smoothed speed.
constexpr double kSmoothing = 0.3;
// Narrower than this, the bar is left out.
constexpr size_t kMinBar = 10;
// Used when neither the terminal nor COLUMNS gives a width.
constexpr size_t kDefaultWidth = 80;

}  // namespace

CProgressLine::CProgressLine(std::ostream& err, bool terminal, int fd)
    : err_(err), terminal_(terminal), fd_(fd) {}

// lastDone_ starts at resumed so that the first step's speed counts only new bytes.
void CProgressLine::Begin(int64_t resumed, int64_t total) {
    first_ = resumed;
    lastDone_ = resumed;
    lastTime_.update();
    if (resumed > 0) {
        err_ << "resuming: " << HumanSize(static_cast<double>(resumed))
             << (total > 0 ? " of " + HumanSize(static_cast<double>(total)) : std::string())
             << " already here" << std::endl;
    }
}

void CProgressLine::Update(int64_t done, int64_t total, bool force) {
    const Poco::Timestamp::TimeDiff elapsed = lastTime_.elapsed();
    // lastTime_ moves only when a line is drawn, so calls that are skipped add their time to the
    // next step.
    if (!force && elapsed < (terminal_ ? kTerminalStepUs : kPlainStepUs)) {
        return;
    }
    if (elapsed > 0) {
        // Bytes received and not yet written are lost when a connection
        // fails, so the count may step back a little: no negative speed.
        const double step = static_cast<double>(std::max<int64_t>(done - lastDone_, 0)) * 1e6 /
                            static_cast<double>(elapsed);
        // A step is taken as it is when there is no speed yet, or the speed is 0. Otherwise the
        // step weighs 0.3: from 1000 B/s, a step at 2000 B/s gives 0.3*2000 + 0.7*1000 = 1300 B/s.
        speed_ = speed_ == 0 ? step : kSmoothing * step + (1 - kSmoothing) * speed_;
    }
    lastDone_ = done;
    lastTime_.update();
    if (terminal_) {
        // "\r" returns to the start of the line, and "\033[K" erases whatever a longer earlier
        // line left.
        err_ << "\r" << Compose(done, total, speed_, Width()) << "\033[K" << std::flush;
        drawn_ = true;
    } else {
        err_ << Compose(done, total, speed_, 0) << std::endl;
    }
}

void CProgressLine::Finish(int64_t done) {
    if (terminal_) {
        // The full bar stays on the screen above the summary.
        Update(done, done, true);
        err_ << "\n";
        drawn_ = false;
    }
    // started_ was set when the object was made. The average counts only the bytes since Begin's
    // resumed.
    const double seconds = static_cast<double>(started_.elapsed()) / 1e6;
    const double average = seconds > 0 ? static_cast<double>(done - first_) / seconds : 0;
    std::string time;
    // Under a minute the time shows tenths, as in "12.3s"; longer times go through Duration.
    if (seconds < 60) {
        char taken[32];
        std::snprintf(taken, sizeof taken, "%.1fs", seconds);
        time = taken;
    } else {
        time = Duration(static_cast<int64_t>(seconds));
    }
    err_ << HumanSize(static_cast<double>(done)) << " in " << time << " (" << HumanSize(average)
         << "/s)" << std::endl;
}

// Only a line drawn in place is erased. Plain lines never set drawn_, so in plain mode nothing is
// written.
void CProgressLine::Clear() {
    if (drawn_) {
        err_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }
}

size_t CProgressLine::Width() const {
    winsize size{};
    // The descriptor's size comes first, then COLUMNS; a zero or unreadable value falls back to
    // 80.
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* columns = std::getenv("COLUMNS");
    const long fromEnvironment = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return fromEnvironment > 0 ? static_cast<size_t>(fromEnvironment) : kDefaultWidth;
}

std::string CProgressLine::Compose(int64_t done, int64_t total, double speed, size_t width) {
    std::string figures;
    if (total > 0) {
        // Kept at 100 when done exceeds total; 512 of 2048 gives 25.
        const int64_t percent = std::min<int64_t>(100, done * 100 / total);
        figures = std::to_string(percent) + "% " + HumanSize(static_cast<double>(done)) + " / " +
                  HumanSize(static_cast<double>(total));
    } else {
        figures = HumanSize(static_cast<double>(done));
    }
    figures += "  " + HumanSize(speed) + "/s";
    // The ETA is shown only while bytes remain and the speed is known: 3000 bytes left at 1000 B/s
    // gives 00:03.
    if (total > 0 && speed > 0 && done < total) {
        figures +=
            "  ETA " + Duration(static_cast<int64_t>(static_cast<double>(total - done) / speed));
    }
    if (width == 0) {
        return figures;
    }
    // The last column is left free: writing into it makes some terminals
    // wrap, and the next update would then start a new line.
    const size_t room = width - 1;
    // The bar needs room for "[", "] " and at least kMinBar cells, and takes what is left, up to
    // 50. At width 80 with 30 characters of figures, room is 79 and bar is min(79-30-3, 50) = 46;
    // half done fills 23 cells.
    if (total > 0 && figures.size() + 3 + kMinBar <= room) {
        const size_t bar = std::min<size_t>(room - figures.size() - 3, 50);
        const auto filled = static_cast<size_t>(static_cast<double>(bar) *
                                                static_cast<double>(std::min(done, total)) /
                                                static_cast<double>(total));
        return "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " + figures;
    }
    // Without a total, or without room for the bar, only the figures are shown, cut to fit.
    return figures.substr(0, room);
}

std::string CProgressLine::HumanSize(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Units go up to TiB: 1536 gives "1.5 KiB", and 512 gives "512 B" with no decimals.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string CProgressLine::Duration(int64_t seconds) {
    char text[32];
    // An hour or more shows as H:MM:SS (3725 gives 1:02:05), anything less as MM:SS (125 gives
    // 02:05).
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

}  // namespace segfetch
