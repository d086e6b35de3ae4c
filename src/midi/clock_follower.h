#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "song/song_document.h"

namespace kv {

// The period of an incoming MIDI clock: a least-squares line through the latest arrival times
// against the clocks' count, so that the jitter of single clocks, and clocks that arrive two or
// more at once (a busy machine, a USB interface, a merged stream), average out. One arrival off
// the line (a late clock) only moves it a little; three in a row far off it (a new tempo) start a
// new line from them. The period always lies within the tempos 20..999.
class ClockPeriod {
  public:
    static constexpr int kWindow = 96;  // four beats of clocks

    /// Takes the arrival time of the next clock.
    void add(Nanos at);
    /// Forgets every arrival.
    void reset() { count_ = strikes_ = 0, run_ = 1, sinceBunch_ = kWindow, bunch_ = 1; }
    /// The period in nanoseconds, within the tempos 20..999; none before two arrivals.
    std::optional<double> period() const;
    /// Where the line puts the latest clock.
    Nanos lineTime() const;
    /// Where the line, moved back to the arrival most ahead of it, puts the latest clock: when
    /// the sender sent it, since clocks arrive late (most of a bunch), never early.
    Nanos sentTime() const;
    /// True while clocks have lately arrived several at once.
    bool bunched() const { return sinceBunch_ < kWindow; }
    /// The most clocks that lately arrived at once (1 when none did).
    int bunchSize() const { return bunched() ? bunch_ : 1; }

  private:
    void fit();

    std::array<Nanos, kWindow> times_{};
    int first_ = 0;  // index of the oldest arrival
    int count_ = 0;
    int strikes_ = 0;
    double period_ = 0;
    double middleTime_ = 0;  // the line's time at the middle of the window, from the oldest
    double earliest_ = 0;    // the arrival most ahead of the line, against it (0 or less)
    int run_ = 1;            // clocks in the present bunch
    int sinceBunch_ = kWindow;
    int bunch_ = 1;
};
// Follows a MIDI clock from the input. The clock's period, measured and smoothed, sets the tempo,
// and each clock steers the tempo clock's count to its exact place (a clock is 4/3 of a tick):
// the count moves by a clock for each clock that arrives, however late, so a late clock never
// moves the steps off the master's count. A step that falls on a clock sounds when that clock
// arrives, never before it, and a step between two clocks (1/64) at the measured period after
// the first. Clocks that arrive several at once are placed on the measured line instead, where
// the sender sent them, and the count runs on it through the bunch, so that no step is skipped.
// Each clock's time is its arrival as the device stamped it (a JACK frame), else when it was read.
// Start plays the live transport from its first step and Continue from the song position on the
// next clock, in sixteenths of the bars as long as they are (a place between two steps waits for
// the next at its own place); Stop, and a clock silent for more than half a second, stop it. A
// start of Kolvane's own, while a clock comes in, waits for the next clock.
class ClockFollower : public EventSource, public TransportObserver {
  public:
    static constexpr Nanos kLossTime = 500 * kMillisecond;
    static constexpr double kLowestTempo = 20, kHighestTempo = 999;  // what a tempo may be

    ClockFollower(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, Transport& transport,
                  SongDocument& document);
    ~ClockFollower() override;
    ClockFollower(const ClockFollower&) = delete;
    ClockFollower& operator=(const ClockFollower&) = delete;

    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    void transportStopped(StopReason reason, TransportState state,
                          const TransportPosition& position) override;

    /// True while a clock comes in.
    bool clockPresent() const { return present_; }
    /// The measured tempo in beats per minute while a clock comes in.
    std::optional<double> tempo() const;
    /// The tempo as shown: it moves in tenths, and only when the measure has moved by more.
    std::optional<double> shownTempo() const;
    /// What the bottom line shows ("CLK IN 121.4", "CLK IN --" without a clock).
    std::string statusText() const;
    /// How Start and Continue start Kolvane (song: the song, else the pattern); true when it
    /// started. Empty: the transport's own playSong or playPattern.
    void setStarter(std::function<bool(bool song)> starter) { starter_ = std::move(starter); }
    /// Told whenever what is shown changes.
    void setShowListener(std::function<void()> listener) { showListener_ = std::move(listener); }

  private:
    struct Timing {
        uint8_t status;
        uint16_t value;
        Nanos at;
    };

    void take(const Timing& timing);
    void takeClock(Nanos at);
    void startFrom(int sixteenths, Nanos at);
    void lose();
    void lock(Nanos at);
    std::optional<Nanos> startTime();
    void show();

    EventWait& events_;
    MpuPort& mpu_;
    TempoClock& tempoClock_;
    Transport& transport_;
    SongDocument& document_;
    std::function<void()> showListener_;
    std::function<bool(bool)> starter_;

    // Timing messages wait here from the input until the follower is serviced.
    std::array<Timing, 512> queue_{};
    size_t queueHead_ = 0, queueCount_ = 0;

    ClockPeriod period_;
    bool present_ = false;
    Nanos lastClock_ = 0;
    int32_t clockTick_ = 0;    // the count's place at the last clock: a tick ...
    int64_t clockThirds_ = 0;  // ... and thirds of a tick past it
    double shownTempo_ = 0;
    std::string shownText_;

    // A start that waits for a clock, and where it begins: at a step, or that far past it.
    bool startWaits_ = false;
    bool startingByMessage_ = false;
    Nanos startAskedAt_ = 0;
    int startStep_ = 0, startEntry_ = 0;
    int64_t startSinceStep_ = 0;
    // The song position (in sixteenths) for Continue, and the clocks since the last start.
    int songPosition_ = 0;
    int64_t clocksSinceStart_ = 0;
};

}  // namespace kv
