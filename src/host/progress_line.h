#pragma once
#include <string>

#include "host/clock.h"

namespace kv {

// A progress bar on standard error for work without a screen: shown only when standard error is
// a terminal and the work has taken more than a second, redrawn a few times a second, and
// erased when the work is done.
class ProgressLine {
  public:
    /// label: what is under way ("rendering song.wav").
    explicit ProgressLine(std::string label);
    ~ProgressLine();
    /// Reports how far the work is, 0..1.
    void update(double fraction);
    /// Erases the bar.
    void finish();

  private:
    std::string label_;
    MonotonicClock clock_;
    Nanos start_;
    Nanos lastDrawn_ = 0;
    bool terminal_;
    bool shown_ = false;
};

}  // namespace kv
