#include "midi/metronome.h"

#include "host/devices/midi_message.h"
#include "midi/playback.h"

namespace kv {

namespace {
using midi::kNoteOn;
}  // namespace

std::optional<uint8_t> clickVelocity(const PatternGroove& groove, int step, int stride) {
    const int beat = groove.cellsPerBar() / 4;
    if (step < 0 || step >= groove.length) return std::nullopt;
    // The first cell of a beat at or after the step; the step's cells end at the pattern's end.
    const int nextBeat = (step + beat - 1) / beat * beat;
    const int end = step + (stride < 1 ? 1 : stride);
    if (nextBeat >= end || nextBeat >= groove.length) return std::nullopt;
    return nextBeat == 0 ? Metronome::kBarVelocity : Metronome::kBeatVelocity;
}

Metronome::Metronome(Transport& transport, MpuPort& mpu, TempoClock& clock,
                     const SongDocument& document)
    : transport_(transport), mpu_(mpu), clock_(clock), document_(document) {
    transport_.addObserver(this);
}

Metronome::~Metronome() {
    transport_.removeObserver(this);
}

void Metronome::stepSent(TransportState state, const TransportPosition& position) {
    const bool live =
        state == TransportState::PlayingPattern || state == TransportState::PlayingSong;
    if (!on_ || !live || transport_.gated()) return;
    const int16_t key = document_.introKey;
    if (key < 0 || key > 127) return;  // a key the wire cannot carry clicks nothing
    const std::optional<uint8_t> velocity =
        clickVelocity(document_.groove[position.pattern & 7], position.step, transport_.stride());
    if (!velocity) return;
    mpu_.stampSends(clock_.timeOfPlace(position.tick, position.parts));
    // With its own status: the step's running status is not counted on.
    mpu_.sendData(channelStatus(document_, kNoteOn));
    mpu_.sendData(static_cast<uint8_t>(key));
    mpu_.sendData(*velocity);
    mpu_.stampSends(std::nullopt);
}

}  // namespace kv
