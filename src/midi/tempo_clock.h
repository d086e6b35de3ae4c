#pragma once
#include <cstdint>

#include "host/clock.h"
#include "song/song_document.h"

namespace kv {

// The tick count of playback and recording: a signed 32-bit count that starts at 0 and advances
// 32 times per beat at the accepted tempo. It is computed from the host's monotonic clock and
// re-based at every accepted tempo change (ticks so far, time now), so it stays continuous, and it
// counts whole ticks, so steps timed on it never drift. Before the first accepted tempo and after
// `restoreSystemTimer` it runs at the PC timer's standard rate of about 18.2 ticks a second.
class TempoClock {
  public:
    static constexpr int16_t kLowestTempo = 20;

    explicit TempoClock(Clock& clock);

    /// Runs the count at a tempo of 20 or more from now on and stores it in the document (true);
    /// a lower tempo is refused (false) and changes nothing.
    bool setTempo(SongDocument& document, int16_t tempo);
    /// Runs the count at a tempo of 20 or more from a tick that has just begun, so that the
    /// step starting there is the first at the new rate and no time is lost or gained; false,
    /// changing nothing, for a lower tempo.
    bool setTempoFromTick(SongDocument& document, int16_t tempo, int32_t tick);
    /// Puts the count back to the standard rate; the host's own clock was never touched.
    void restoreSystemTimer();
    /// Ticks since the clock was made.
    int32_t readTicks();
    /// The first time at which the count has reached a tick; the waits sleep until then.
    Nanos timeOfTick(int32_t tick);
    /// Lets a tick begin now, so that timing which starts here has whole ticks from its first
    /// step on; the count neither jumps nor goes back, and the rate stays.
    void startTickNow();
    /// Marks the start of the current step.
    void markStep(SongDocument& document) { document.stepMark = readTicks(); }
    /// True once a step advance's ticks (32 / quantization) have passed since the mark.
    bool stepDue(const SongDocument& document);
    /// The tick at which the step begun at the mark is due.
    static int32_t dueTick(const SongDocument& document);

    /// The clock the count is taken from.
    Clock& clock() { return clock_; }

  private:
    int64_t ticksAt(Nanos time) const;
    void rebase(int64_t ticksPerMinuteNumerator, int64_t nanosDenominator);

    Clock& clock_;
    Nanos baseTime_;
    int64_t baseTicks_ = 0;
    // The rate as a fraction: ticksPerUnit_ ticks every nanosPerUnit_ nanoseconds.
    int64_t ticksPerUnit_;
    int64_t nanosPerUnit_;
};

}  // namespace kv
