#include "midi/recording.h"

#include "host/devices/midi_message.h"
#include "midi/playback.h"

namespace kv {

namespace {
using midi::kNoteOn;
}  // namespace

int RecordingInput::take(uint8_t byte, int step, InputUse use) {
    if (framer_.feed(byte) != MidiMessageFramer::Result::Message) return -1;
    const MidiMessage message = framer_.message();
    // Note messages are passed through; every other message is neither taken as note data nor
    // passed, since its data alone would reach the output as stray note data.
    if (!message.isChannel() || message.status() >= 0xA0) return -1;
    int stored = -1;
    if (message.status() == channelStatus(document_, kNoteOn))
        stored = store(message.data1(), message.data2(), step, use);
    passThrough(message);
    return stored;
}

int RecordingInput::store(uint8_t key, uint8_t velocity, int step, InputUse use) {
    // Pads send a release as a note-on of velocity 0: the original's recording clears the cell
    // with it, an overdub keeps what was struck.
    if (use == InputUse::Pass || (use == InputUse::Overdub && velocity == 0)) return -1;
    if (key < kFirstMappedKey || key > kLastMappedKey) return -1;
    uint8_t row = document_.keyRow[key - kFirstMappedKey];
    if (row >= kRows) return -1;
    uint8_t& cell = document_.patterns[document_.currentPattern & 7][row][step];
    storedOnEmpty_ = cell == 0;
    cell = velocity;
    return row;
}

void RecordingInput::passThrough(const MidiMessage& message) {
    // The status goes out with the message when it came with it, and whenever other bytes went
    // to the output since, so the receiver hears the player's message on the player's channel.
    const uint8_t status = message.status();
    if (!message.runningStatus || outputStatus_ != status) mpu_.sendData(status);
    mpu_.sendData(message.data1());
    mpu_.sendData(message.data2());
    outputStatus_ = status;
}

}  // namespace kv
