#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/devices/midi_device.h"

namespace kv {

/// The MIDI device a --midi value names ("none", "raw:PATH", "synth", ...; empty: the default,
/// the synthesizer if it reaches an audio output, else the ALSA sequencer); null, with the reason
/// in error, when the name is not a device this host knows. soundFont is the synthesizer's
/// (empty: found). The device is not opened yet.
std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& deviceName, std::string& error,
                                           const std::string& soundFont = "");

/// The raw MIDI devices of this host (/dev/snd/midiC*D*, /dev/midi*), sorted.
std::vector<std::string> listRawMidiDevices();

}  // namespace kv
