#pragma once
#include <cstdint>

#include "host/clock.h"

namespace kv {

// Where the audio output is on the monotonic clock: the frame that renders for a moment. An output
// asks for its periods on its own clock, sometimes in bursts, so the map follows where the periods
// begin slowly; a jump (the output's buffer filling at the start, a long drop-out) moves it at
// once, and so does a shift that lasts (a short drop-out, after which the output plays everything
// later), so that the notes after it are back on their frames within a few periods.
class OutputClockMap {
  public:
    static constexpr int kBlockFrames = 64;
    // A difference that keeps one sign and this size for this many periods in a row is a shift of
    // the output's own time line, not the jitter of its asks.
    static constexpr int kShiftPeriods = 8;
    static constexpr double kShiftFrames = 2 * kBlockFrames;

    /// Starts afresh: `latencyFrames` is the least latency; an output that is not followed (a file
    /// rendered on the clock itself) keeps the map it is given.
    void reset(int sampleRate, int latencyFrames, bool followsOutput);
    /// Frame `frame` renders at `now`; without it, the first period's beginning sets the map.
    void mapAt(Nanos now, int64_t frame);
    /// A period of `frames` begins now with frame `firstFrame` of what is rendered.
    void periodBegins(int64_t firstFrame, int frames, Nanos now);
    /// The frame a message stamped `time` sounds on, latency included.
    int64_t frameOf(Nanos time) const;
    /// Frames from the moment a message belongs to until it sounds: it only grows, so it stays
    /// fixed once the output has settled.
    int latencyFrames() const { return latencyFrames_; }
    /// How many times the map moved at once to a shift of the output's time line.
    int shifts() const { return shifts_; }

  private:
    double expectedAt(Nanos now) const;

    double perNano_ = 0;
    int latencyFrames_ = 0;
    bool followsOutput_ = false;
    bool mapped_ = false;
    Nanos mapTime_ = 0;
    double mapFrame_ = 0;
    int periods_ = 0;
    // The differences of the last periods, for a shift that lasts.
    double recent_[kShiftPeriods] = {};
    int recentCount_ = 0;
    int shifts_ = 0;
};

}  // namespace kv
