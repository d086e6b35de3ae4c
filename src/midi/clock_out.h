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
// first step, 24 clocks (0xF8) a beat after it, Stop (0xFC) when it stops. A clock is 4/3 of a
// tick, so each one is placed on the tempo clock's count in thirds of a tick, counted from the
// step that sounds: clocks and steps come from one count and cannot drift apart. A clock that
// falls on a step leaves with it, just before the step's bytes.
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

    EventWait& events_;
    MpuPort& mpu_;
    TempoClock& tempoClock_;
    Transport& transport_;
    bool running_ = false;
    int32_t stepTick_ = 0;    // the tick the sounding step started on
    int64_t stepThirds_ = 0;  // its length in thirds of a tick
    int64_t nextClock_ = 0;   // thirds from its start to the next clock
    int64_t clocksSent_ = 0;
};

}  // namespace kv
