#include "midi/playback.h"

#include "host/devices/midi_message.h"

namespace kv {

namespace {
using midi::kControlChange, midi::kNoteOn;
constexpr uint8_t kAllNotesOff = 123;

// A cell is a velocity; a damaged one above 127 would be a status byte on the wire.
uint8_t velocityOf(uint8_t cell) {
    return cell > 127 ? 127 : cell;
}

bool isMidiKey(int16_t key) {
    return key >= 0 && key <= 127;
}
}  // namespace

uint8_t channelStatus(const SongDocument& document, uint8_t kind) {
    // The channel is kept in 1..16; the mask keeps a damaged one from changing the message kind.
    return static_cast<uint8_t>(kind | ((document.channel - 1) & 0x0F));
}

int songEntryPattern(char entry) {
    return entry >= '1' && entry <= '8' ? entry - '1' : -1;
}

StepBytes stepNoteBytes(const SongDocument& document, int step, uint8_t closingKey) {
    StepBytes out;
    int count = 0;  // a local: a store to the bytes may alias the member
    auto put = [&out, &count](uint8_t byte) { out.bytes[count++] = byte; };
    put(channelStatus(document, kControlChange));
    put(kAllNotesOff);
    put(0);
    put(channelStatus(document, kNoteOn));
    const auto& pattern = document.patterns[document.currentPattern & 7];
    // Asked once a step: whether a row sounds depends on every row's solo.
    const uint32_t sounding = document.soundingRows();
    for (int row = 0; row < kRows; ++row) {
        uint8_t cell = pattern[row][step];
        if (cell == 0 || !(sounding >> row & 1)) continue;  // a muted row keeps its hits
        int16_t key = document.instruments[row].key;
        if (!isMidiKey(key)) continue;  // a key the wire cannot carry plays nothing
        put(static_cast<uint8_t>(key));
        put(velocityOf(cell));
    }
    put(closingKey);
    put(0);
    out.count = count;
    return out;
}

StepMessages::StepMessages(const StepBytes& step) {
    // The shape stepNoteBytes gives: three bytes of all notes off, a status, then pairs.
    size_t count = 0;  // a local: a store to the bytes may alias the member
    auto add = [this, &count](uint8_t status, uint8_t data1, uint8_t data2, bool running) {
        uint8_t* bytes = framed_[count];
        bytes[0] = status;
        bytes[1] = data1;
        bytes[2] = data2;
        messages_[count++] = MidiMessage{{bytes, 3}, running};
    };
    add(step.bytes[0], step.bytes[1], step.bytes[2], false);
    const uint8_t noteOn = step.bytes[3];
    for (int i = 4; i + 1 < step.count; i += 2)
        add(noteOn, step.bytes[i], step.bytes[i + 1], i > 4);
    count_ = count;
}

void sendStepNotes(const SongDocument& document, int step, uint8_t closingKey, MpuPort& mpu) {
    const StepMessages messages(stepNoteBytes(document, step, closingKey));
    mpu.sendMessages(messages.messages());
}

void audition(const SongDocument& document, int row, MpuPort& mpu) {
    mpu.sendCommand(MpuPort::kUartMode);
    int16_t key = row >= 0 && row < kRows ? document.instruments[row].key : -1;
    if (isMidiKey(key)) {
        uint8_t status = channelStatus(document, kNoteOn);
        int16_t loudness = document.loudness;
        mpu.sendData(status);
        mpu.sendData(static_cast<uint8_t>(key));
        mpu.sendData(static_cast<uint8_t>(loudness < 0 ? 0 : loudness > 127 ? 127 : loudness));
        // The original's 100-pass pause is far shorter than one byte on a MIDI cable.
        mpu.sendData(status);  // sent again, not left to running status
        mpu.sendData(static_cast<uint8_t>(key));
        mpu.sendData(0);
    }
    mpu.resetInterface();
}

}  // namespace kv
