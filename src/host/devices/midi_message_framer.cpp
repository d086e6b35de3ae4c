#include "host/devices/midi_message_framer.h"

namespace kv {

size_t midiMessageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 2;
        case 0xF2:  // song position
            return 3;
        case 0xF0:
            return 0;
        default:  // F4, F5 undefined, F6 tune request, F7 end of exclusive, real time
            return 1;
    }
}

MidiMessageFramer::MidiMessageFramer(size_t maxLength) : maxLength_(maxLength) {
    // The largest message is kept without allocating while bytes arrive.
    bytes_.reserve(maxLength_ < 3 ? 3 : maxLength_);
}

void MidiMessageFramer::reset() {
    bytes_.clear();
    expected_ = 0;
    inSysEx_ = skipping_ = statusArrived_ = false;
    runningStatus_ = 0;
    last_ = Result::Pending;
}

void MidiMessageFramer::continueAfter(const MidiMessage& last) {
    bytes_.assign(last.bytes.begin(), last.bytes.end());
    expected_ = last.bytes.size();
    inSysEx_ = skipping_ = false;
    statusArrived_ = !last.runningStatus;
    runningStatus_ = last.status();
    last_ = Result::Message;
}

MidiMessage MidiMessageFramer::message() const {
    switch (last_) {
        case Result::RealTime:
        case Result::Stray:
            return {{&single_, 1}};
        case Result::Message:
            return {bytes_, !statusArrived_};
        default:
            return {bytes_};
    }
}

MidiMessageFramer::Result MidiMessageFramer::feed(uint8_t byte) {
    last_ = take(byte);
    if (last_ == Result::RealTime || last_ == Result::Stray) single_ = byte;
    return last_;
}

MidiMessageFramer::Result MidiMessageFramer::take(uint8_t byte) {
    if (byte >= 0xF8) return Result::RealTime;

    if (byte == 0xF7) {
        const bool ended = inSysEx_;
        inSysEx_ = skipping_ = false;
        expected_ = 0;
        if (!ended) {
            // Outside a system exclusive message it ends whatever was under way, as a status.
            bytes_.clear();
            runningStatus_ = 0;
            return Result::Stray;
        }
        bytes_.push_back(byte);
        statusArrived_ = true;
        return Result::Message;
    }

    if (byte & 0x80) {
        // Any other status ends a message under way, whole or not.
        inSysEx_ = skipping_ = false;
        bytes_.clear();
        bytes_.push_back(byte);
        statusArrived_ = true;
        if (byte < 0xF0) {
            runningStatus_ = byte;
        } else {
            runningStatus_ = 0;  // system exclusive and system common cancel running status
            if (byte == 0xF0) {
                inSysEx_ = true;
                expected_ = 0;
                return Result::Pending;
            }
        }
        expected_ = midiMessageLength(byte);
        return expected_ == 1 ? Result::Message : Result::Pending;
    }

    if (skipping_) return Result::Stray;
    if (inSysEx_) {
        if (bytes_.size() + 1 >= maxLength_) {  // room for F7 is kept
            // What came so far stays readable until the next byte; the rest is stray.
            bytes_.push_back(byte);
            inSysEx_ = false;
            skipping_ = true;
            return Result::TooLong;
        }
        bytes_.push_back(byte);
        return Result::Pending;
    }
    if (expected_ == 0 || bytes_.size() >= expected_) {
        // A new message under running status, or data that belongs to none.
        if (runningStatus_ == 0) {
            expected_ = 0;
            bytes_.clear();
            return Result::Stray;
        }
        bytes_.clear();
        bytes_.push_back(runningStatus_);
        expected_ = midiMessageLength(runningStatus_);
        statusArrived_ = false;
    }
    bytes_.push_back(byte);
    if (bytes_.size() < expected_) return Result::Pending;
    return Result::Message;
}

}  // namespace kv
