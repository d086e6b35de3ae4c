#pragma once
#include <cstdint>

#include "host/clock.h"
#include "song/song_document.h"

namespace kv {

// The tick count of playback and recording: a signed 32-bit count that starts near 0, never goes
// back, and advances 32 times per beat at the accepted tempo. Computed from the monotonic clock
// and re-based at every accepted tempo change, so it stays continuous and never drifts.
class TempoClock {
public:
    explicit TempoClock(Clock& clock);

    /// Accepts a tempo of 20 or more (true) and runs the count at it from now on; a lower tempo
    /// is refused (false) and changes nothing.
    bool setTempo(SongDocument& document, int16_t tempo);
    /// Gives the host's timer back; nothing to do on this host but stop counting at a rate.
    void restoreSystemTimer() {}
    /// Ticks since the program started.
    int32_t readTicks();
    /// The time at which the count reaches a tick (the step waits sleep until then).
    Nanos timeOfTick(int32_t tick) const;
    /// Marks the start of the current step.
    void markStep(SongDocument& document) { document.stepMark = readTicks(); }
    /// True once a step advance's ticks have passed since the mark.
    bool stepDue(SongDocument& document);
    /// The tick at which the step begun at the mark is due.
    int32_t dueTick(const SongDocument& document) const;

private:
    Clock& clock_;
    Nanos baseTime_;
    int64_t baseTicks_ = 0;
    int64_t tempo_ = 0;  // 0 until the first tempo is accepted: the count stands still
};

}  // namespace kv
