#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

// The status bytes the program sends and reads by name.
namespace midi {
inline constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kControlChange = 0xB0,
                         kSongPosition = 0xF2, kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB,
                         kStop = 0xFC;
}  // namespace midi

// One MIDI message as devices take and give it: its bytes from the status on (a status left to
// running status filled in), and whether the status was left off the wire. The bytes belong to
// whoever made the message and are read while it is handled. A byte stream also carries what
// is no message, and it passes as it came: a byte of no message (a data byte without a status,
// an F7 outside a system exclusive message) and the start of a system exclusive message too
// long to keep (no F7 at its end).
struct MidiMessage {
    std::span<const uint8_t> bytes;
    bool runningStatus = false;  // the status byte was not sent with this message

    /// The status byte, 0 for a data byte of no message.
    uint8_t status() const { return !bytes.empty() && bytes[0] >= 0x80 ? bytes[0] : 0; }
    /// The bytes as they go on the wire: without the status when it was left to running status.
    std::span<const uint8_t> wire() const { return runningStatus ? bytes.subspan(1) : bytes; }
    /// True for a message a receiver can use: neither a stray data byte nor a cut system
    /// exclusive message.
    bool whole() const {
        const uint8_t s = status();
        return s != 0 && s != 0xF7 && (s != 0xF0 || (bytes.size() > 1 && bytes.back() == 0xF7));
    }
    /// True for a channel message (0x80..0xEF).
    bool isChannel() const { return status() >= 0x80 && status() < 0xF0; }
    /// True for a real-time message (0xF8..0xFF).
    bool isRealTime() const { return status() >= 0xF8; }
    /// The message type of a channel message: its status with the channel cleared.
    uint8_t type() const { return status() & 0xF0; }
    /// The channel of a channel message, 0..15.
    int channel() const { return status() & 0x0F; }
    /// The first data byte, 0 when there is none.
    uint8_t data1() const { return bytes.size() > 1 ? bytes[1] : 0; }
    /// The second data byte, 0 when there is none.
    uint8_t data2() const { return bytes.size() > 2 ? bytes[2] : 0; }
    /// True for note-off and for note-on with velocity 0.
    bool isNoteOff() const { return type() == 0x80 || (type() == 0x90 && data2() == 0); }
    /// True for a note-on with a velocity above 0.
    bool isNoteOn() const { return type() == 0x90 && data2() != 0; }
    /// The 14-bit value of a pitch bend or a song position, least significant bits first.
    int value14() const { return data1() | (data2() << 7); }
};

}  // namespace kv
