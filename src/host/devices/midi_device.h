#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/event_source.h"

namespace kv {

// A host MIDI device: a byte stream out and a byte stream in. What plays the part of the MIDI
// interface's cable (a synthesizer, a sequencer port, a raw device, nothing).
class MidiDevice : public EventSource {
  public:
    /// Opens the device; false, with the reason in error, when it cannot be opened.
    virtual bool open(std::string& error) = 0;
    /// Closes the device; it may be opened again.
    virtual void close() = 0;
    /// Sends one byte; false when the device did not take it and the byte was dropped.
    virtual bool sendByte(uint8_t byte) = 0;
    /// What the device is, for messages ("raw:/dev/pts/3").
    virtual std::string describe() const = 0;
    /// True once the device went away under the program (unplugged, its other end closed); it
    /// takes no byte and gives none until it is opened again.
    virtual bool gone() const { return false; }
    /// False for a device that can never receive MIDI (a synthesizer, "none", a FIFO): recording
    /// on it would wait for notes that cannot come.
    virtual bool hasInput() const { return true; }
    /// True while the device holds the program back: it had to wait for the device to take its
    /// last bytes (a cable slower than what is sent).
    virtual bool heldUp() const { return false; }
    /// For a device that watches for its peer's return while it is gone (a JACK server or port,
    /// a sequencer port): looks for it at once, and true; false for a device that has to be
    /// opened again. `gone` tells whether it is back.
    virtual bool seekReturn() { return false; }
    /// The longest a sent byte may take to come back when the far end returns everything (the
    /// device's own delays out and in); 0 for a device that adds none.
    virtual Nanos loopBackDelay() const { return 0; }

    /// The moment the bytes sent from now on belong to (a step's due time), or none: the moment
    /// they are sent. A device that keeps time (the synthesizer, JACK) plays them at that moment
    /// plus its own fixed latency, so the time it takes to send them does not show.
    void stampSends(std::optional<Nanos> due) { sendStamp_ = due; }
    /// The moment of `stampSends`.
    std::optional<Nanos> sendStamp() const { return sendStamp_; }

    /// Where received bytes go, one at a time and in order, from the event wait.
    void setByteSink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
    /// Hands what has arrived by now to the sink at once, outside the event wait; devices never
    /// block, so looking when nothing is there costs one read.
    void receiveWaiting(Nanos now) { service(now, true, false); }

  protected:
    /// Hands one received byte to the sink.
    void deliver(uint8_t byte) {
        if (sink_) sink_(byte);
    }

  private:
    std::function<void(uint8_t)> sink_;
    std::optional<Nanos> sendStamp_;
};

// The device "none": it opens, takes every byte and never receives one.
class NullMidiDevice : public MidiDevice {
  public:
    bool open(std::string&) override { return true; }
    void close() override {}
    bool sendByte(uint8_t) override { return true; }
    std::string describe() const override { return "none"; }
    bool hasInput() const override { return false; }
    int pollFd() const override { return -1; }
    void service(Nanos, bool, bool) override {}
};

}  // namespace kv
