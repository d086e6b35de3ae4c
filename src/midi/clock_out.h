#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"

namespace kv {

// How clock out runs beside the transport.
struct ClockOutOptions {
    bool whileStopped = false;  // clock while the transport is stopped as well
    bool ownPort = false;       // the port is the clock's alone and stays in UART mode
};

// MIDI clock on the output while the transport plays: Start (0xFA) and a clock before the
// first step, 24 clocks (0xF8) a beat after it, Stop (0xFC) when it stops. Each clock is a place
// on the tempo clock's count (200 parts of a beat), counted from the start of the bar that
// plays and on across bars of any length: clocks and steps come from one count and cannot drift
// apart, and the clock stays straight while swung steps move. A clock that falls on a step
// leaves with it, just before the step's bytes. A start from a later place (a song or loop
// started or located mid-way) sends that place as a song position (0xF2, in sixteenths) and
// Continue (0xFB) instead of Start; a place between two sixteenths tells the next one, and the
// first clock falls on its moment, so that a follower counts right from that clock on. Asked to, it
// sends clock while stopped too, on the same count, so that a follower has the tempo before Start.
class ClockOut : public EventSource, public TransportObserver {
  public:
    using Options = ClockOutOptions;

    /// Sends the clock of a transport while it plays, from now until it is destroyed.
    ClockOut(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, Transport& transport,
             Options options = {});
    ~ClockOut() override;
    ClockOut(const ClockOut&) = delete;
    ClockOut& operator=(const ClockOut&) = delete;

    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;

    void stepAboutToSound(TransportState state, const TransportPosition& position) override;
    void transportStopped(StopReason reason, TransportState state,
                          const TransportPosition& position) override;

    /// Clocks sent since the transport last started.
    int64_t clocksSent() const { return clocksSent_; }

  private:
    void sendClock();
    bool clockBeforeNextStep() const;
    // Real-time and song position bytes between runs, when the shared port is in command mode.
    void sendBetweenRuns(std::initializer_list<uint8_t> bytes);
    void sendFromPlace(int64_t parts);

    EventWait& events_;
    MpuPort& mpu_;
    TempoClock& tempoClock_;
    Transport& transport_;
    bool running_ = false;
    CountPlace barStart_;    // where the bar that plays began on the count
    int64_t barParts_ = 0;   // its length in parts of a beat
    int64_t nextClock_ = 0;  // parts from its start to the next clock
    int64_t clocksSent_ = 0;
    Options options_;
    int32_t idleTick_ = 0;  // while stopped: the next clock is this tick and idleThirds_ more
    int64_t idleThirds_ = 0;
};

}  // namespace kv
