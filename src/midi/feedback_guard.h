#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "host/clock.h"
#include "host/devices/midi_message.h"

namespace kv {

// Keeps the program from hearing itself. A through port, a patchbay loop or a cable plugged back
// into its own interface returns everything the program sends, and whatever passes received
// messages on (the interface's thru, the recording's pass-through) would send them again, for ever.
// So every message sent is remembered for a moment; a received message that repeats the oldest
// one remembered is that message coming back, and is dropped before anything takes it. A loop
// returns messages in the order they were sent, so a player's note, which would have to match
// the oldest message still on its way (a step's all-notes-off, usually), passes. Everything else
// passes as it came, a message that follows a dropped one with its status.
class FeedbackGuard {
  public:
    /// How long a sent message is remembered when the device adds no delay of its own.
    static constexpr Nanos kWindow = 30 * kMillisecond;
    /// Messages remembered at most; the oldest is forgotten first.
    static constexpr size_t kRemembered = 256;

    FeedbackGuard();

    /// How long a sent message is remembered: what a loop may take to bring it back.
    void setWindow(Nanos window) { window_ = window; }
    /// Where the received messages that pass go, one at a time and in order.
    void setSink(std::function<void(const MidiMessage&)> sink) { sink_ = std::move(sink); }
    /// Notes a message the program sent.
    void noteSent(const MidiMessage& message, Nanos now);
    /// Notes messages the program sent together at one moment, as `noteSent` of each in order.
    void noteSent(std::span<const MidiMessage> messages, Nanos now);
    /// Takes a received message: it reaches the sink unless it is the program's own output
    /// coming back.
    void receive(const MidiMessage& message, Nanos now);
    /// Forgets what was sent (the device opened anew).
    void reset();
    /// Received messages dropped as the program's own.
    uint64_t dropped() const { return dropped_; }

  private:
    // A message as it is compared: note-on with velocity 0 is the note-off it means, and a
    // system exclusive message is known by its length, its first bytes and a hash of them all.
    struct Fingerprint {
        uint32_t size = 0;
        uint32_t hash = 0;
        std::array<uint8_t, 3> start{};
        Nanos sentAt = 0;
        bool operator==(const Fingerprint& other) const {
            return size == other.size && start == other.start && hash == other.hash;
        }
    };

    static Fingerprint fingerprint(std::span<const uint8_t> message);
    // The fingerprint of a channel message, the loop of `fingerprint` without its questions
    // (a note-on of velocity 0 is compared as the note-off it means); all but the time.
    static void fillOfThree(Fingerprint& print, uint8_t status, uint8_t data1, uint8_t data2) {
        if ((status & 0xF0) == 0x90 && data2 == 0)
            status = static_cast<uint8_t>(0x80 | (status & 0x0F));
        print.size = 3;
        print.hash =
            (((((2166136261u ^ status) * 16777619u) ^ data1) * 16777619u) ^ data2) * 16777619u;
        print.start[0] = status;
        print.start[1] = data1;
        print.start[2] = data2;
    }
    void remember(std::span<const uint8_t> message, Nanos now);
    bool cameBack(std::span<const uint8_t> message, Nanos now);
    void pass(const MidiMessage& message);

    Nanos window_ = kWindow;
    std::function<void(const MidiMessage&)> sink_;
    std::array<Fingerprint, kRemembered> remembered_{};
    size_t oldest_ = 0;
    size_t count_ = 0;
    // A message was dropped, so the next one passed under running status needs its status.
    bool statusOwed_ = false;
    uint64_t dropped_ = 0;
};

}  // namespace kv
