#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "host/clock.h"
#include "song/song_document.h"

namespace kv {

// The tick count of playback and recording: a signed 32-bit count that starts at 0 and advances
// 32 times per beat at the accepted tempo. It is computed from the host's monotonic clock and
// re-based at every accepted tempo change (ticks so far, time now), so it stays continuous, and it
// counts whole ticks, so steps timed on it never drift. Before the first accepted tempo and after
// `restoreSystemTimer` it runs at the PC timer's standard rate of about 18.2 ticks a second.
//
// Inside, the count is kept in parts of a beat (4,800 a beat: 150 a tick, 50 a third of one),
// since a MIDI clock (24 a beat) is 4/3 of a tick and a swung or triplet step falls between
// ticks: so clocks sent or followed and every step fall on exact places of the same count. A
// timeline from outside (an incoming clock, a network session, a JACK transport) can steer it.
class TempoClock {
  public:
    static constexpr int16_t kLowestTempo = 20;
    static constexpr int64_t kThirdsPerTick = 3;
    static constexpr int64_t kThirdsPerMidiClock = 4;

    // A rate of the count: `thirds` thirds of a tick every `nanos` nanoseconds.
    struct Rate {
        int64_t thirds;
        int64_t nanos;
        /// The rate of a tempo in beats per minute, to a millionth of a beat per minute.
        static Rate ofTempo(double bpm);
        /// The rate at which one MIDI clock lasts `period` nanoseconds.
        static Rate ofMidiClock(Nanos period) { return Rate{kThirdsPerMidiClock, period}; }
        /// The tempo in beats per minute.
        double bpm() const;
    };

    // A place on an outside timeline: the count stands at `tick` and `thirds` thirds of a tick
    // more at time `at`, and runs at `rate` from there. With a hold, the count stops short of
    // `holdThirds` thirds past the place until the next place is given (the next incoming clock);
    // a tick beyond it is taken to come at `holdWake` at the latest.
    struct Place {
        int32_t tick;
        int64_t thirds;
        Nanos at;
        Rate rate;
        std::optional<int64_t> holdThirds;
        Nanos holdWake = 0;
    };

    explicit TempoClock(Clock& clock);

    /// Runs the count at a tempo of 20 or more from now on and stores it in the document (true);
    /// a lower tempo is refused (false) and changes nothing.
    bool setTempo(SongDocument& document, int16_t tempo);
    /// Runs the count at a tempo of 20 or more from the moment it reached a tick, so that the
    /// step starting there is the first at the new rate and no time is lost or gained, even when
    /// the step was sounded late; false, changing nothing, for a lower tempo.
    bool setTempoFromTick(SongDocument& document, int16_t tempo, int32_t tick);
    /// Runs the count at a tempo of 20 or more from the moment it reached a place (a step's),
    /// however long ago, so that the steps after it keep their places at the new rate; false,
    /// changing nothing, for a lower tempo.
    bool setTempoAtPlace(SongDocument& document, int16_t tempo, int32_t tick, int64_t parts);
    /// Puts the count back to the standard rate; the host's own clock was never touched.
    void restoreSystemTimer();
    /// Ticks since the clock was made.
    int32_t readTicks();
    /// The first time at which the count has reached a tick; the waits sleep until then.
    Nanos timeOfTick(int32_t tick) { return timeOfTick(tick, 0); }
    /// The first time at which the count has reached a tick and some thirds of a tick more.
    Nanos timeOfTick(int32_t tick, int64_t thirds);
    /// The first time at which the count has reached a tick and some parts of a tick more (150
    /// a tick: the places of swung and triplet steps).
    Nanos timeOfPlace(int32_t tick, int64_t parts);
    /// True once the count has reached a tick and some parts of a tick more.
    bool placeReached(int32_t tick, int64_t parts);
    /// Lets a tick begin now, so that timing which starts here has whole ticks from its first
    /// step on; the count neither jumps nor goes back, and the rate stays.
    void startTickNow();
    /// The ticks from one tick of the count to a later one, across its signed limit.
    static int32_t ticksBetween(int32_t from, int32_t to);
    /// True once a step that began at tick `mark` and lasts `ticks` ticks is over.
    bool stepIsDue(int32_t mark, int32_t ticks);
    /// The tick at which a step that began at tick `mark` and lasts `ticks` ticks is over.
    static int32_t dueTick(int32_t mark, int32_t ticks);

    /// Steers the count by a timeline from outside until the next place, a tempo or a rate
    /// is given. The count never goes back: where the place is behind it, it waits there.
    void follow(const Place& place);
    /// Runs the count at a rate from outside from now on, continuously, as setTempo does, but
    /// without touching the document's tempo.
    void setRate(Rate rate);
    /// The rate the count runs at.
    Rate rate() const { return Rate{thirdsPerUnit_, nanosPerUnit_}; }
    /// Told each time setTempo accepts a tempo (typed, read from a file or kv.cfg).
    void setTempoListener(std::function<void(int16_t)> listener) {
        tempoListener_ = std::move(listener);
    }

    /// The clock the count is taken from.
    Clock& clock() { return clock_; }

  private:
    int64_t partsAt(Nanos time) const;
    int64_t wideTick(int32_t tick, Nanos now) const;
    void rebase(Rate rate);

    Clock& clock_;
    Nanos baseTime_;
    int64_t baseParts_ = 0;  // in parts of a beat, 50 a third of a tick
    int64_t thirdsPerUnit_;
    int64_t nanosPerUnit_;
    // Following: the count stays at or above the floor (what it was when the place was given,
    // from `floorTime_` on) and, while held, at or below the hold.
    int64_t floorParts_ = INT64_MIN;
    Nanos floorTime_ = 0;
    std::optional<int64_t> holdParts_;
    Nanos holdWake_ = 0;
    std::function<void(int16_t)> tempoListener_;
};

}  // namespace kv
