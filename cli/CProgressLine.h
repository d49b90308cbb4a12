#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace segfetch {

// Used by the main thread only.
//
// segfetch's account of a download on standard error. On a terminal, one
// line redrawn in place and cut to the terminal's width (read again at every
// update, so a resized window is followed); elsewhere a plain line at most
// once a second. Speed and time left count only the bytes of this run, as a
// smoothed average, so that a resumed download does not start with the
// bytes already on disk as its speed.
class CProgressLine {
  public:
    // terminal: err is a terminal, whose width is read from descriptor fd.
    CProgressLine(std::ostream& err, bool terminal, int fd);

    // The run's first figures: resumed bytes already here (0: a new start).
    void Begin(int64_t resumed, int64_t total);
    // Draws the line when its time has come (or always when force).
    void Update(int64_t done, int64_t total, bool force = false);
    // The complete file: the last line with its size, the time taken and
    // the average speed of this run.
    void Finish(int64_t done);
    // Ends a line drawn in place, before other text is printed.
    void Clear();

    // The line for the figures, at most width characters (0: any width).
    static std::string Compose(int64_t done, int64_t total, double speed, size_t width);
    static std::string HumanSize(double bytes);
    static std::string Duration(int64_t seconds);

  private:
    size_t Width() const;

    std::ostream& err_;
    const bool terminal_;
    const int fd_;
    const Poco::Timestamp started_;
    Poco::Timestamp lastTime_;
    int64_t first_ = 0;     // bytes here when this run began
    int64_t lastDone_ = 0;  // at lastTime_
    double speed_ = 0;      // smoothed, bytes per second
    bool drawn_ = false;    // a line in place is on the terminal
};

}  // namespace segfetch
