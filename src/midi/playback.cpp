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
    auto put = [&out](uint8_t byte) { out.bytes[out.count++] = byte; };
    put(channelStatus(document, kControlChange));
    put(kAllNotesOff);
    put(0);
    put(channelStatus(document, kNoteOn));
    const auto& pattern = document.patterns[document.currentPattern & 7];
    for (int row = 0; row < kRows; ++row) {
        uint8_t cell = pattern[row][step];
        if (cell == 0 || !document.rowSounds(row)) continue;  // a muted row keeps its hits
        int16_t key = document.instruments[row].key;
        if (!isMidiKey(key)) continue;  // a key the wire cannot carry plays nothing
        put(static_cast<uint8_t>(key));
        put(velocityOf(cell));
    }
    put(closingKey);
    put(0);
    return out;
}

void sendStepNotes(const SongDocument& document, int step, uint8_t closingKey, MpuPort& mpu) {
    StepBytes bytes = stepNoteBytes(document, step, closingKey);
    for (int i = 0; i < bytes.count; ++i) mpu.sendData(bytes.bytes[i]);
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
