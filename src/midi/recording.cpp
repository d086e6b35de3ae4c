#include "midi/recording.h"

#include "midi/playback.h"

namespace kv {

namespace {
constexpr uint8_t kNoteOn = 0x90;
}  // namespace

int RecordingInput::take(uint8_t byte, int step) {
    if (byte >= 0xF8) return -1;  // real-time bytes may fall anywhere and change nothing
    if (byte >= 0x80) {
        // A new status ends the message under way: an incomplete one is not passed on, and its
        // lone key does not pair with the next message's data.
        heldCount_ = 0;
        expectingKey_ = true;
        statusArrived_ = true;
        noteFlag_ = byte == channelStatus(document_, kNoteOn);
        // Note messages are passed through; the data of every other status is not taken as
        // note data and not passed, since alone it would reach the output as stray note data.
        status_ = byte < 0xA0 ? byte : 0;
        return -1;
    }
    int stored = -1;
    if (noteFlag_) {
        if (expectingKey_) {
            key_ = byte;
            expectingKey_ = false;
        } else {
            expectingKey_ = true;
            stored = store(key_, byte, step);
        }
    }
    passThrough(byte);
    return stored;
}

int RecordingInput::store(uint8_t key, uint8_t velocity, int step) {
    if (key < kFirstMappedKey || key > kLastMappedKey) return -1;
    uint8_t row = document_.keyRow[key - kFirstMappedKey];
    if (row >= kRows) return -1;
    document_.patterns[document_.currentPattern & 7][row][step] = velocity;
    return row;
}

void RecordingInput::passThrough(uint8_t data) {
    if (status_ == 0) return;  // no status yet, or one whose messages are not passed
    held_[heldCount_++] = data;
    if (heldCount_ < 2) return;
    heldCount_ = 0;
    // The status goes out with the message when it came with it, and whenever other bytes went
    // to the output since, so the receiver hears the player's message on the player's channel.
    if (statusArrived_ || outputStatus_ != status_) mpu_.sendData(status_);
    mpu_.sendData(held_[0]);
    mpu_.sendData(held_[1]);
    outputStatus_ = status_;
    statusArrived_ = false;
}

}  // namespace kv
