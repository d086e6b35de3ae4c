#pragma once
#include <memory>
#include <string>

#include "host/devices/midi_device.h"

namespace kv {

// The larger libraries (the synthesizer with everything it pulls in, JACK, the network session)
// are loaded only when a device, a render or --link asks for them, from modules of the
// program's own, so that a program without them never maps them and runs where they are not
// installed.
enum class HostModule { Synth, Jack, Link };

/// An entry point of a module, which is loaded the first time; null, with what to install in
/// error, when the module or a library it needs cannot be loaded.
void* moduleSymbol(HostModule module, const char* symbol, std::string& error);

/// Whether a module can be loaded here, for --list-midi: empty when it can, else why not.
std::string moduleProblem(HostModule module);

// A device whose module is loaded when it is opened: until then it is only a name. Everything
// else goes to the device the module makes.
class ModuleMidiDevice : public MidiDevice {
  public:
    using Maker = MidiDevice* (*)(const std::string& argument, const std::string& soundFont);

    /// symbol: the module's maker of the device; name: what `describe` says before it opens.
    ModuleMidiDevice(HostModule module, const char* symbol, std::string name, std::string argument,
                     std::string soundFont);
    ~ModuleMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    bool sendAtOnce(std::span<const MidiMessage> messages, std::optional<Nanos> due) override;
    std::string describe() const override;
    bool gone() const override { return device_ && device_->gone(); }
    /// Before the first open: what the device will be (a synthesizer never receives).
    bool hasInput() const override {
        return device_ ? device_->hasInput() : module_ != HostModule::Synth;
    }
    bool heldUp() const override { return device_ && device_->heldUp(); }
    bool seekReturn() override { return device_ && device_->seekReturn(); }
    Nanos loopBackDelay() const override { return device_ ? device_->loopBackDelay() : 0; }
    Nanos sendsAhead() const override { return device_ ? device_->sendsAhead() : 0; }
    void dropAfter(Nanos moment) override {
        if (device_) device_->dropAfter(moment);
    }
    int pollFd() const override { return device_ ? device_->pollFd() : -1; }
    std::optional<Nanos> wakeTime() const override {
        return device_ ? device_->wakeTime() : std::nullopt;
    }
    void service(Nanos now, bool readable, bool hungUp) override {
        if (device_) device_->service(now, readable, hungUp);
    }

    /// The device the module made; null before the first open.
    MidiDevice* device() const { return device_.get(); }

  private:
    HostModule module_;
    const char* symbol_;
    std::string name_;
    std::string argument_;
    std::string soundFont_;
    std::unique_ptr<MidiDevice> device_;
};

}  // namespace kv
