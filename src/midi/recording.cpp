#include "midi/recording.h"

namespace kv {

namespace {
constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90;
constexpr int kCountInBeats = 4;
constexpr int32_t kTicksPerBeat = 32;
constexpr uint8_t kCountInVelocity = 60;

bool isMidiKey(int16_t key) {
    return key >= 0 && key <= 127;
}
}  // namespace

void RecordingInput::take(uint8_t byte, int step) {
    if (byte >= 0xF8) return;  // real-time bytes may fall anywhere and change nothing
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
        return;
    }
    if (noteFlag_) {
        if (expectingKey_) {
            key_ = byte;
            expectingKey_ = false;
        } else {
            expectingKey_ = true;
            store(key_, byte, step);
        }
    }
    passThrough(byte);
}

void RecordingInput::store(uint8_t key, uint8_t velocity, int step) {
    if (key < kFirstMappedKey || key > kLastMappedKey) return;
    uint8_t row = document_.keyRow[key - kFirstMappedKey];
    if (row >= kRows) return;
    document_.patterns[document_.currentPattern & 7][row][step] = velocity;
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

void recordPattern(SongDocument& document, Sequencer& sequencer) {
    ConsoleScreen& console = sequencer.console;
    EventWait& events = console.events();
    MpuPort& mpu = sequencer.mpu;
    TempoClock& clock = sequencer.tempoClock;
    RecordingInput input(document, mpu);

    mpu.sendCommand(MpuPort::kUartMode);
    mpu.setReceiveCallback(&MpuPort::enqueueByte);
    mpu.flushInput();
    int step = 0;

    // The count-in: four beats on the count-in key; a key the wire cannot carry keeps the time.
    // The first beat starts on a tick, so it is as long as the others.
    clock.startTickNow();
    const bool clickable = isMidiKey(document.introKey);
    const uint8_t click = static_cast<uint8_t>(document.introKey);
    for (int beat = 0; beat < kCountInBeats; ++beat) {
        if (clickable) {
            mpu.sendData(channelStatus(document, kNoteOff));
            mpu.sendData(click);
            mpu.sendData(0);
            mpu.sendData(channelStatus(document, kNoteOn));
            mpu.sendData(click);
            mpu.sendData(kCountInVelocity);
        }
        int32_t start = clock.readTicks();
        int32_t end = static_cast<int32_t>(static_cast<uint32_t>(start) + kTicksPerBeat);
        while (static_cast<int32_t>(static_cast<uint32_t>(clock.readTicks()) -
                                    static_cast<uint32_t>(start)) < kTicksPerBeat)
            events.wait(clock.timeOfTick(end));
    }

    clock.markStep(document);
    sendStepNotes(document, 0, kRecordingClosingKey, mpu);
    while (!console.keyAvailable()) {
        int16_t value = mpu.readByte();
        if (value >= 0) input.take(static_cast<uint8_t>(value), step);
        if (clock.stepDue(document)) {
            step += document.stride();
            if (step >= kSteps) step = 0;
            console.gotoXY(step + 1, console.whereY());
            sendStepNotes(document, step, kRecordingClosingKey, mpu);
            input.outputInterrupted();
            clock.markStep(document);
            console.present();
        } else if (value < 0) {
            // Nothing to take: sleep until a byte, a key or the next step.
            events.wait(clock.timeOfTick(TempoClock::dueTick(document)));
        }
    }

    mpu.setReceiveCallback(&MpuPort::ignoreByte);
    mpu.flushInput();
    mpu.resetInterface();
}

}  // namespace kv
