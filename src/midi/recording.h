#pragma once
#include <cstdint>

#include "host/devices/midi_message_framer.h"
#include "midi/mpu_port.h"
#include "song/song_document.h"

namespace kv {

// What recording makes of the received bytes: the channel's note-ons stored as hits at the
// sounding step, and note messages passed through to the output whole. The bytes are framed
// into messages first; real-time bytes change nothing, and an unfinished message is dropped.
class RecordingInput {
  public:
    RecordingInput(SongDocument& document, MpuPort& mpu) : document_(document), mpu_(mpu) {}

    /// Forgets the message under way, as at the start of a recording.
    void reset() {
        framer_.reset();
        outputStatus_ = 0;
    }
    /// Takes one received byte while the given step sounds; the row of the hit it stored, or
    /// -1 when it stored none.
    int take(uint8_t byte, int step);
    /// Says that other bytes went to the output, so the next passed message needs its status.
    void outputInterrupted() { outputStatus_ = 0; }

  private:
    int store(uint8_t key, uint8_t velocity, int step);
    void passThrough(const MidiMessage& message);

    SongDocument& document_;
    MpuPort& mpu_;
    MidiMessageFramer framer_;
    // The status the output's receiver last heard from the pass-through (0 when unknown).
    uint8_t outputStatus_ = 0;
};

}  // namespace kv
