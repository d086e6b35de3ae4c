#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/devices/midi_device.h"

namespace kv {

// The device used when none is named: the first of its candidates that opens, tried in order
// (the synthesizer with a real audio output, then the ALSA sequencer). When none opens, the
// error says what was tried and why, and how to choose a device.
class FirstOpenMidiDevice : public MidiDevice {
  public:
    /// advice: what the error ends with ("choose --midi synth:song.wav, ...").
    FirstOpenMidiDevice(std::vector<std::unique_ptr<MidiDevice>> candidates, std::string advice);
    ~FirstOpenMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    bool sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) override;
    std::string describe() const override;
    int pollFd() const override;
    std::optional<Nanos> wakeTime() const override;
    void service(Nanos now, bool readable, bool hungUp) override;
    bool gone() const override { return chosen_ != nullptr && chosen_->gone(); }
    bool hasInput() const override { return chosen_ != nullptr && chosen_->hasInput(); }
    bool seekReturn() override { return chosen_ != nullptr && chosen_->seekReturn(); }
    Nanos loopBackDelay() const override { return chosen_ ? chosen_->loopBackDelay() : 0; }
    Nanos sendsAhead() const override { return chosen_ ? chosen_->sendsAhead() : 0; }
    void dropAfter(Nanos moment) override {
        if (chosen_) chosen_->dropAfter(moment);
    }

    /// The candidate that opened; null while closed.
    MidiDevice* chosen() const { return chosen_; }

  private:
    std::vector<std::unique_ptr<MidiDevice>> candidates_;
    std::string advice_;
    MidiDevice* chosen_ = nullptr;
};

}  // namespace kv
