#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/devices/midi_message_framer.h"

namespace kv {

/// Sends a byte stream to a device message by message, framed as the interface frames what the
/// program writes, each due at a moment (none: at once); false when the device refused one.
/// What is left of an unfinished message at the end is not sent.
inline bool sendFramed(MidiDevice& device, const std::vector<uint8_t>& bytes,
                       std::optional<Nanos> due = std::nullopt) {
    MidiMessageFramer framer;
    bool took = true;
    for (uint8_t byte : bytes)
        if (framer.feed(byte) != MidiMessageFramer::Result::Pending)
            took = device.send(framer.message(), due) && took;
    return took;
}

/// A message sink that appends each received message's bytes, as they came on the wire.
inline std::function<void(const MidiMessage&)> wireBytesInto(std::vector<uint8_t>& bytes) {
    return [&bytes](const MidiMessage& message) {
        bytes.insert(bytes.end(), message.wire().begin(), message.wire().end());
    };
}

// A MIDI device in memory, a cable: it records every byte of the messages sent as it would go on
// the wire, with the time it was sent, and frames injected bytes into messages, delivered from
// the event wait once the clock reaches their arrival time.
class MemoryMidiDevice : public MidiDevice {
  public:
    struct Sent {
        Nanos time;
        uint8_t byte;
        std::optional<Nanos> due;  // the moment it was stamped with, if any
    };

    explicit MemoryMidiDevice(Clock& clock) : clock_(clock) {}

    /// Makes the next open fail with a reason.
    void failOpen(std::string reason) { openError_ = std::move(reason); }
    /// Makes the device one that can (true) or cannot (false) receive, as a synthesizer cannot.
    void setHasInput(bool hasInput) { hasInput_ = hasInput; }
    /// Makes every byte sent from now on come back at the input after a delay, as a through port
    /// or a cable plugged back into its own interface does.
    void loopBack(Nanos delay) { loopDelay_ = delay; }
    /// Makes the device take a run of messages at once (`sendAtOnce`), as a raw device with
    /// room for them does; off, it refuses every run and the sender gives each message alone.
    void takeAtOnce(bool on) { atOnce_ = on; }
    /// How many runs of messages it took at once.
    int runsTakenAtOnce() const { return runsAtOnce_; }
    /// Each message sent: its bytes from the status on and whether the status was left off.
    const std::vector<std::pair<std::vector<uint8_t>, bool>>& messages() const { return messages_; }
    /// Makes each byte sent take this long on the wire, the sender waiting for it on the clock,
    /// as on a MIDI cable (320 us a byte at 31250 baud).
    void setWireTime(ManualClock& clock, Nanos perByte) {
        wireClock_ = &clock;
        wireTime_ = perByte;
    }
    /// Makes the device one that holds messages until their moment and takes them that far
    /// ahead, as JACK's does; 0 (the default) sends each at its moment.
    void setSendsAhead(Nanos ahead) { ahead_ = ahead; }
    /// The moments after which what was sent ahead was dropped, in order.
    const std::vector<Nanos>& drops() const { return drops_; }
    /// Makes the device refuse (true) or take (false) messages.
    void refuseBytes(bool refuse) { refuse_ = refuse; }
    /// Bytes that arrive at the input at a time.
    void inject(std::vector<uint8_t> bytes, Nanos at) {
        for (uint8_t b : bytes) arrive(b, at);
    }
    /// Bytes read at `at` that carry an earlier moment of arrival, as a device that stamps its
    /// input (a JACK frame) hands them over a period late.
    void injectStamped(std::vector<uint8_t> bytes, Nanos at, Nanos stamp) {
        for (uint8_t b : bytes) arrive(b, at, stamp);
    }
    /// The bytes sent so far.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const Sent& s : sent_) out.push_back(s.byte);
        return out;
    }
    /// The bytes sent so far with their times.
    const std::vector<Sent>& sent() const { return sent_; }
    /// Forgets what was sent.
    void clearSent() {
        sent_.clear();
        messages_.clear();
    }
    bool isOpen() const { return open_; }
    size_t inputLeft() const { return arrivals_.size(); }

    bool open(std::string& error) override {
        if (!openError_.empty()) {
            error = openError_;
            return false;
        }
        open_ = true;
        input_.reset();
        return true;
    }
    void close() override { open_ = false; }
    bool send(const MidiMessage& message, std::optional<Nanos> due) override {
        if (!open_ || refuse_) return false;
        messages_.emplace_back(std::vector<uint8_t>(message.bytes.begin(), message.bytes.end()),
                               message.runningStatus);
        for (uint8_t byte : message.wire()) {
            sent_.push_back({clock_.now(), byte, due});
            if (loopDelay_) arrive(byte, clock_.now() + *loopDelay_);
        }
        if (wireClock_) wireClock_->advance(wireTime_ * static_cast<Nanos>(message.wire().size()));
        return true;
    }
    bool sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) override {
        if (!atOnce_ || !open_ || refuse_) return false;
        for (const MidiMessage& message : messages) send(message, due);
        ++runsAtOnce_;
        return true;
    }
    std::string describe() const override { return "memory"; }
    Nanos sendsAhead() const override { return ahead_; }
    void dropAfter(Nanos moment) override { drops_.push_back(moment); }
    bool hasInput() const override { return hasInput_; }
    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override {
        if (arrivals_.empty()) return std::nullopt;
        return arrivals_.front().time;
    }
    void service(Nanos now, bool, bool) override {
        while (!arrivals_.empty() && arrivals_.front().time <= now) {
            const Arrival arrival = arrivals_.front();
            arrivals_.pop_front();
            if (input_.feed(arrival.byte) == MidiMessageFramer::Result::Pending) continue;
            if (arrival.earlyMicros >= 0)
                deliver(input_.message(), arrival.time - arrival.earlyMicros * Nanos{1000});
            else
                deliver(input_.message());
        }
    }

  private:
    struct Arrival {
        Nanos time;
        uint8_t byte;
        int32_t earlyMicros;  // how long before `time` it arrived, by its stamp; -1: unstamped
    };
    // In order of arrival; bytes of one time in the order they were given.
    void arrive(uint8_t byte, Nanos at, std::optional<Nanos> stamp = std::nullopt) {
        const auto early = stamp ? static_cast<int32_t>((at - *stamp) / 1000) : -1;
        // Mostly in order already: the place is looked for from the end.
        auto place = arrivals_.end();
        while (place != arrivals_.begin() && std::prev(place)->time > at) --place;
        arrivals_.insert(place, Arrival{at, byte, early});
    }
    Clock& clock_;
    Nanos ahead_ = 0;
    std::vector<Nanos> drops_;
    std::string openError_;
    bool refuse_ = false;
    bool atOnce_ = false;
    int runsAtOnce_ = 0;
    bool hasInput_ = true;
    bool open_ = false;
    std::optional<Nanos> loopDelay_;
    ManualClock* wireClock_ = nullptr;
    Nanos wireTime_ = 0;
    std::vector<Sent> sent_;
    std::vector<std::pair<std::vector<uint8_t>, bool>> messages_;
    std::deque<Arrival> arrivals_;
    MidiMessageFramer input_;
};

}  // namespace kv
