#pragma once
#include <cstdint>

#include "host/devices/midi_message_framer.h"
#include "midi/mpu_port.h"
#include "song/song_document.h"

namespace kv {

// What becomes of a received note-on of the channel.
enum class InputUse {
    Pass,     // passed through only (live play, not armed)
    Record,   // stored, velocity 0 clearing the cell (the original's recording)
    Overdub,  // stored when struck; a release (velocity 0) stores nothing
};

// What recording makes of the received bytes: the channel's note-ons stored as hits at the
// step given, and note messages passed through to the output whole. The bytes are framed
// into messages first; real-time bytes change nothing, and an unfinished message is dropped.
class RecordingInput {
  public:
    RecordingInput(SongDocument& document, MpuPort& mpu) : document_(document), mpu_(mpu) {}

    /// Forgets the message under way, as at the start of a recording.
    void reset() {
        framer_.reset();
        outputStatus_ = 0;
    }
    /// Takes one received byte that belongs at the given step; the row of the hit it stored, or
    /// -1 when it stored none.
    int take(uint8_t byte, int step, InputUse use = InputUse::Record);
    /// True when the last hit stored went into an empty cell.
    bool storedOnEmptyCell() const { return storedOnEmpty_; }
    /// Says that other bytes went to the output, so the next passed message needs its status.
    void outputInterrupted() { outputStatus_ = 0; }

  private:
    int store(uint8_t key, uint8_t velocity, int step, InputUse use);
    void passThrough(const MidiMessage& message);

    SongDocument& document_;
    MpuPort& mpu_;
    MidiMessageFramer framer_;
    // The status the output's receiver last heard from the pass-through (0 when unknown).
    uint8_t outputStatus_ = 0;
    bool storedOnEmpty_ = false;
};

}  // namespace kv
