#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/devices/midi_device.h"

namespace kv {

// Two devices as one: what the program sends goes to the output device (a synthesizer, say),
// what it receives comes from the input device (pads on a raw MIDI port, say). Whatever the output
// device itself receives is read and dropped, so that two streams never interleave. Both are
// watched through one epoll descriptor, since the event wait polls one descriptor per source.
class PairedMidiDevice : public MidiDevice {
  public:
    PairedMidiDevice(std::unique_ptr<MidiDevice> output, std::unique_ptr<MidiDevice> input);
    ~PairedMidiDevice() override;
    PairedMidiDevice(const PairedMidiDevice&) = delete;
    PairedMidiDevice& operator=(const PairedMidiDevice&) = delete;

    /// Opens the output, then the input; when either fails neither stays open.
    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override {
        return sides_[kOutput]->send(message, due);
    }
    bool sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) override {
        return sides_[kOutput]->sendAtOnce(messages, due);
    }
    std::string describe() const override;
    int pollFd() const override;
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;
    /// Gone when either device is: both are opened again before the next run.
    bool gone() const override { return sides_[kOutput]->gone() || sides_[kInput]->gone(); }
    bool hasInput() const override { return sides_[kInput]->hasInput(); }
    /// The output's: it is the one that sounds.
    Nanos sendsAhead() const override { return sides_[kOutput]->sendsAhead(); }
    void dropAfter(Nanos moment) override { sides_[kOutput]->dropAfter(moment); }

    /// The device that sounds.
    MidiDevice& output() { return *sides_[kOutput]; }
    /// The device that is listened to.
    MidiDevice& input() { return *sides_[kInput]; }

  private:
    enum Side { kOutput = 0, kInput = 1 };
    void watch();

    std::unique_ptr<MidiDevice> sides_[2];
    bool open_ = false;
    int epollFd_ = -1;
    int watchedFd_[2] = {-1, -1};  // each side's descriptor as the epoll set holds it
};

/// The device a --midi-in value names (alsa[:PORT], jack[:PORT], raw:PATH): one that can receive;
/// null, with the reason in error, for any other name. It is not opened yet.
std::unique_ptr<MidiDevice> makeMidiInputDevice(const std::string& deviceName, std::string& error);

/// The device that plays on `output`, made from the name `outputName`, and listens to the
/// --midi-in device `inputName`: one sequencer client with a port each way when both are ALSA
/// devices, else the two paired; the same name twice is the output alone (an ALSA port's input
/// asked for). Null, with the reason in error, when the input cannot be made.
std::unique_ptr<MidiDevice> withMidiInput(std::unique_ptr<MidiDevice> output,
                                          const std::string& outputName,
                                          const std::string& inputName, std::string& error);

/// The kinds of device --midi-in takes, as --help shows them ("alsa[:PORT], jack[:PORT] or
/// raw:PATH").
std::string midiInputChoices();

}  // namespace kv
