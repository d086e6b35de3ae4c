#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/devices/midi_message.h"
#include "host/event_source.h"

namespace kv {

// A host MIDI device: whole messages out, each with the moment it is due, and whole messages in.
// What plays the part of the MIDI interface's cable (a synthesizer, a sequencer port, a raw
// device, nothing). A device that carries bytes puts each message on its cable as given, running
// status and all, and frames what it receives with the one framer.
class MidiDevice : public EventSource {
  public:
    /// Opens the device; false, with the reason in error, when it cannot be opened.
    virtual bool open(std::string& error) = 0;
    /// Closes the device; it may be opened again.
    virtual void close() = 0;
    /// Sends one message, due at a moment (a step's due time) or, with none, at once; false
    /// when the device did not take it and it was dropped whole. A device that keeps time (the
    /// synthesizer, JACK) plays it at that moment plus its own fixed latency, so the time it
    /// takes to send does not show.
    virtual bool send(const MidiMessage& message, std::optional<Nanos> due) = 0;
    /// Sends messages in order, all due at the same moment, when the device takes them all now
    /// without waiting and without dropping any (true); else takes none of them (false), and
    /// the sender gives them one at a time. A step's messages cost one call this way.
    virtual bool sendAtOnce(std::span<const MidiMessage> /*messages*/,
                            std::optional<Nanos> /*due*/) {
        return false;
    }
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
    /// How long before its moment a timed message may be sent: a device that holds messages
    /// until their moment (JACK) takes them that far ahead; 0, as for a cable, sends each at its
    /// moment.
    virtual Nanos sendsAhead() const { return 0; }
    /// Drops the messages sent ahead that are due after a moment and have not gone out yet (the
    /// steps queued before a stop); nothing for a device that holds none.
    virtual void dropAfter(Nanos /*moment*/) {}

    /// Where received messages go, one at a time and in order, from the event wait.
    void setMessageSink(std::function<void(const MidiMessage&)> sink) { sink_ = std::move(sink); }
    /// While a received message is handed to the sink: the moment it arrived on the monotonic
    /// clock, for a device that knows it (a JACK frame); none when it is the moment it is read.
    std::optional<Nanos> arrivalOfReceived() const { return arrival_; }
    /// Hands what has arrived by now to the sink at once, outside the event wait; devices never
    /// block, so looking when nothing is there costs one read.
    void receiveWaiting(Nanos now) { service(now, true, false); }
    /// Hands on at once what the device collected to send, when its wake time has come (the
    /// event wait's next pass would do it): a step's bytes then leave before its screen.
    void sendDue(Nanos now) {
        if (const std::optional<Nanos> at = wakeTime(); at && *at <= now)
            service(now, false, false);
    }

  protected:
    /// Hands one received message to the sink.
    void deliver(const MidiMessage& message) {
        if (sink_) sink_(message);
    }
    /// Hands one received message to the sink, with the moment it arrived.
    void deliver(const MidiMessage& message, Nanos arrival) {
        arrival_ = arrival;
        deliver(message);
        arrival_.reset();
    }
    /// Hands on a message a device inside this one received, with its moment of arrival when
    /// that device knew it.
    void deliverFrom(const MidiDevice& inner, const MidiMessage& message) {
        if (const std::optional<Nanos> at = inner.arrivalOfReceived())
            deliver(message, *at);
        else
            deliver(message);
    }

  private:
    std::function<void(const MidiMessage&)> sink_;
    std::optional<Nanos> arrival_;
};

// The device "none": it opens, takes every message and never receives one.
class NullMidiDevice : public MidiDevice {
  public:
    bool open(std::string&) override { return true; }
    void close() override {}
    bool send(const MidiMessage&, std::optional<Nanos>) override { return true; }
    std::string describe() const override { return "none"; }
    bool hasInput() const override { return false; }
    int pollFd() const override { return -1; }
    void service(Nanos, bool, bool) override {}
};

}  // namespace kv
