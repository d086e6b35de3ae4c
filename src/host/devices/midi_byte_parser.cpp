#include "host/devices/midi_byte_parser.h"

namespace kv {

namespace {

// Data bytes that follow a channel status.
int channelDataLength(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:  // program change
        case 0xD0:  // channel pressure
            return 1;
        default:
            return 2;
    }
}

// Data bytes that follow a system common status (0xF1..0xF6).
int commonDataLength(uint8_t status) {
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 1;
        case 0xF2:  // song position
            return 2;
        default:  // 0xF4, 0xF5 undefined, 0xF6 tune request
            return 0;
    }
}

}  // namespace

bool MidiByteParser::feed(uint8_t byte, MidiMessage& message) {
    if (byte >= 0xF8) return false;  // real time: may come between any two bytes

    if (byte & 0x80) {
        // Any status ends a system exclusive message and a message under way.
        haveFirst_ = false;
        commonLeft_ = 0;
        inSysEx_ = false;
        if (byte < 0xF0) {
            runningStatus_ = byte;
            return false;
        }
        runningStatus_ = 0;  // system exclusive and system common cancel running status
        if (byte == 0xF0)
            inSysEx_ = true;
        else if (byte != 0xF7)
            commonLeft_ = commonDataLength(byte);
        return false;
    }

    if (inSysEx_) return false;
    if (commonLeft_ > 0) {
        --commonLeft_;
        return false;
    }
    if (runningStatus_ == 0) return false;

    int length = channelDataLength(runningStatus_);
    if (length == 2 && !haveFirst_) {
        firstData_ = byte;
        haveFirst_ = true;
        return false;
    }
    message.status = runningStatus_;
    if (length == 1) {
        message.data1 = byte;
        message.data2 = 0;
        message.size = 2;
    } else {
        message.data1 = firstData_;
        message.data2 = byte;
        message.size = 3;
        haveFirst_ = false;
    }
    return true;
}

void MidiByteParser::reset() {
    *this = MidiByteParser();
}

}  // namespace kv
