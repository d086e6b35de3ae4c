#pragma once
#include <cstdint>

namespace kv {

// One complete channel message, as it was sent: the status byte (with its channel) and up to two
// data bytes. Note-on with velocity 0 keeps its note-on status, so the message can be passed on
// unchanged; `isNoteOff` says what it means.
struct MidiMessage {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t size = 0;  // 2 or 3 bytes

    /// The message type: the status with the channel cleared (0x80, 0x90, ... 0xE0).
    uint8_t type() const { return status & 0xF0; }
    /// The channel, 0..15.
    int channel() const { return status & 0x0F; }
    /// True for note-off and for note-on with velocity 0.
    bool isNoteOff() const { return type() == 0x80 || (type() == 0x90 && data2 == 0); }
    /// True for a note-on with a velocity above 0.
    bool isNoteOn() const { return type() == 0x90 && data2 != 0; }
    /// The 14-bit pitch-bend value, 0..16383 (8192 is the centre).
    int bendValue() const { return data1 | (data2 << 7); }

    bool operator==(const MidiMessage&) const = default;
};

// Turns a MIDI byte stream into channel messages, one byte at a time. It keeps running status,
// lets real-time bytes (0xF8..0xFF) pass without disturbing a message under way, skips system
// exclusive data and consumes system common messages with their data bytes. Data bytes that
// belong to no message are dropped.
class MidiByteParser {
  public:
    /// Takes one byte; true, with the message in `message`, when the byte completes one.
    bool feed(uint8_t byte, MidiMessage& message);
    /// Forgets running status and any message under way.
    void reset();

  private:
    uint8_t runningStatus_ = 0;  // 0: none
    uint8_t firstData_ = 0;
    bool haveFirst_ = false;
    bool inSysEx_ = false;
    int commonLeft_ = 0;  // data bytes of a system common message still to skip
};

}  // namespace kv
