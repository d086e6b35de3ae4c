#pragma once
#include <cstdint>
#include <optional>

#include "midi/mpu_port.h"
#include "midi/tempo_clock.h"
#include "midi/transport.h"
#include "song/song_document.h"

namespace kv {

/// The click's velocity when a beat of a pattern begins within a step (the cells from `step`
/// up to `step + stride`): louder on the bar's first beat. A beat is a quarter of the
/// pattern's 4/4 bar (cellsPerBar / 4 cells); a pattern of another length has as many beats as
/// begin within it, the last one perhaps partial. None when no beat begins there.
std::optional<uint8_t> clickVelocity(const PatternGroove& groove, int step, int stride);

// The metronome of live play: while it is on, a click on the intro instrument's key on every
// beat of the pattern that sounds, sent just after the step's bytes and stamped with the step's
// time. Only the live loop and the live song click; the original's playback and recording, the
// files, the export and the render never hear it.
class Metronome : public TransportObserver {
  public:
    static constexpr uint8_t kBarVelocity = 127;
    static constexpr uint8_t kBeatVelocity = 80;

    Metronome(Transport& transport, MpuPort& mpu, TempoClock& clock, const SongDocument& document);
    ~Metronome() override;
    Metronome(const Metronome&) = delete;
    Metronome& operator=(const Metronome&) = delete;

    /// Turns the click on or off; heard from the next beat.
    void setOn(bool on) { on_ = on; }
    /// True while it clicks (when live play runs).
    bool on() const { return on_; }

    void stepSent(TransportState state, const TransportPosition& position) override;

  private:
    Transport& transport_;
    MpuPort& mpu_;
    TempoClock& clock_;
    const SongDocument& document_;
    bool on_ = false;
};

}  // namespace kv
