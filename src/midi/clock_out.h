#pragma once
#include <cstdint>
#include <optional>

#include "host/event_source.h"
#include "host/event_wait.h"
#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"

namespace kv {

// MIDI clock on the output while the transport plays: Start (0xFA) and a clock before the
// first step, 24 clocks (0xF8) a beat after it, Stop (0xFC) when it stops. Each clock is a place
// on the tempo clock's count (200 parts of a beat), counted from the start of the bar that
// plays and on across bars of any length: clocks and steps come from one count and cannot drift
// apart, and the clock stays straight while swung steps move. A clock that falls on a step
// leaves with it, just before the step's bytes.
class ClockOut : public EventSource, public TransportObserver {
  public:
    /// Sends the clock of a transport while it plays, from now until it is destroyed.
    ClockOut(EventWait& events, MpuPort& mpu, TempoClock& tempoClock, Transport& transport);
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

    EventWait& events_;
    MpuPort& mpu_;
    TempoClock& tempoClock_;
    Transport& transport_;
    bool running_ = false;
    CountPlace barStart_;    // where the bar that plays began on the count
    int64_t barParts_ = 0;   // its length in parts of a beat
    int64_t nextClock_ = 0;  // parts from its start to the next clock
    int64_t clocksSent_ = 0;
};

}  // namespace kv
