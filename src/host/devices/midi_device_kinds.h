#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/devices/midi_device.h"

namespace kv {

// What one kind of device can reach on this host, as --list-midi shows it.
struct DeviceListing {
    std::string heading;             // "ALSA sequencer ports (alsa:PORT):", or why there are none
    std::vector<std::string> lines;  // one port or device each
};

// One kind of MIDI device: how it is named after --midi, what it is, how one is made and what it
// can reach. The factory, --help, --list-midi and the default device's advice all read this.
struct MidiDeviceKind {
    const char* prefix;       // the name before any ':' ("raw")
    const char* argument;     // what may follow it, as shown ("[:PORT]", ":PATH"; "" for none)
    const char* noArgument;   // the error when the argument is missing or empty (null: allowed)
    const char* description;  // what the device is, in one sentence
    const char* advice;       // how the default device's failure proposes it (null: it does not)
    /// Makes the device for its argument (empty when none was given); it is not opened yet.
    std::unique_ptr<MidiDevice> (*make)(const std::string& argument, const std::string& soundFont);
    /// What it can reach now (null: nothing to list).
    DeviceListing (*list)();
    bool givesInput = true;  // whether it can receive MIDI, and so serve as --midi-in
    /// Makes the device as --midi-in names it, when it differs from the one `make` makes (null:
    /// the same).
    std::unique_ptr<MidiDevice> (*makeInput)(const std::string& argument) = nullptr;
};

/// Every kind of MIDI device, in the order --help and --list-midi show them.
std::span<const MidiDeviceKind> midiDeviceKinds();

/// How a kind is written after --midi ("raw:PATH", "alsa[:PORT]").
std::string deviceUsage(const MidiDeviceKind& kind);

}  // namespace kv
