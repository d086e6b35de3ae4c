#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/devices/midi_message.h"

namespace kv {

// The program's one MIDI byte parser: it cuts a byte stream into whole messages, each with its
// status byte: channel messages (running status filled in), system common messages, system
// exclusive messages from F0 to F7 up to a length, and real-time bytes, which may fall inside
// any other message and come out on their own without disturbing it. A message cut short by the
// next status is dropped; what belongs to no message comes out byte by byte as it came.
class MidiMessageFramer {
  public:
    static constexpr size_t kDefaultMaxLength = 4096;

    enum class Result {
        Pending,   // the byte belongs to a message that is not whole yet
        Message,   // the byte completed a message
        RealTime,  // a real-time byte (F8..FF): a message of its own
        Stray,     // a byte of no message: data without a status, F7 outside a system exclusive,
                   // the rest of a system exclusive message that grew too long
        TooLong,   // a system exclusive message grew past the length: what came of it so far
                   // is in `message()`, and the rest of it is stray
    };

    /// A framer for system exclusive messages of up to maxLength bytes, F0 and F7 included.
    explicit MidiMessageFramer(size_t maxLength = kDefaultMaxLength);

    /// Takes one byte.
    Result feed(uint8_t byte);
    /// What the last result other than `Pending` completed: the message, the real-time byte,
    /// the stray byte, or the start of the message that grew too long. Valid until the next
    /// byte.
    MidiMessage message() const;
    /// True when the completed message's status came with it rather than by running status.
    bool statusArrived() const { return statusArrived_; }
    /// Forgets running status and any message under way.
    void reset();
    /// Takes the state that feeding a run of whole channel messages leaves, given the last of
    /// them: as if its wire bytes had come last, so what follows keeps its running status.
    void continueAfter(const MidiMessage& last);

  private:
    Result take(uint8_t byte);

    size_t maxLength_;
    std::vector<uint8_t> bytes_;  // the message under way, or the last one completed
    size_t expected_ = 0;         // its length when whole; 0 for a system exclusive message
    bool inSysEx_ = false;
    bool skipping_ = false;  // inside a system exclusive message that grew too long
    bool statusArrived_ = false;
    uint8_t runningStatus_ = 0;
    uint8_t single_ = 0;  // the last real-time or stray byte
    Result last_ = Result::Pending;
};

/// The length of a channel or system common message with that status, data bytes included;
/// 0 for a status of no fixed length (system exclusive) and for data bytes.
size_t midiMessageLength(uint8_t status);

}  // namespace kv
