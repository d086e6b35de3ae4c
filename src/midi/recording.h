#pragma once
#include <cstdint>

#include "midi/mpu_port.h"
#include "song/song_document.h"

namespace kv {

// What recording makes of the received bytes: the channel's note-ons stored as hits at the
// sounding step, and note messages passed through to the output whole.
class RecordingInput {
  public:
    RecordingInput(SongDocument& document, MpuPort& mpu) : document_(document), mpu_(mpu) {}

    /// Forgets the message under way, as at the start of a recording.
    void reset() {
        noteFlag_ = statusArrived_ = false;
        expectingKey_ = true;
        key_ = status_ = outputStatus_ = 0;
        heldCount_ = 0;
    }
    /// Takes one received byte while the given step sounds; the row of the hit it stored, or
    /// -1 when it stored none.
    int take(uint8_t byte, int step);
    /// Says that other bytes went to the output, so the next passed message needs its status.
    void outputInterrupted() { outputStatus_ = 0; }
    /// True while data bytes are taken as note-on data of the channel.
    bool noteFlag() const { return noteFlag_; }

  private:
    int store(uint8_t key, uint8_t velocity, int step);
    void passThrough(uint8_t data);

    SongDocument& document_;
    MpuPort& mpu_;
    // The pair logic: set only by the channel's note-on status.
    bool noteFlag_ = false;
    bool expectingKey_ = true;
    uint8_t key_ = 0;
    // The pass-through: the status of the message under way (0 when its data is not passed),
    // whether it came with the message, the data held until the message is whole, and the
    // status the output's receiver last heard from the pass-through (0 when unknown).
    uint8_t status_ = 0;
    bool statusArrived_ = false;
    uint8_t held_[2]{};
    int heldCount_ = 0;
    uint8_t outputStatus_ = 0;
};

}  // namespace kv
