/*
 * Turns the user's device name into an unopened MIDI device object, and lists the raw MIDI paths
 * present on the system. The name is matched against fixed words and prefixes, and whatever
 * follows the colon goes to the device's constructor. A null result comes with error set; "none"
 * still yields a real object, so null means a bad name.
 */
#include <glob.h>

#include <algorithm>

#include "host/alsa_midi_device.h"
#include "host/first_open_midi_device.h"
#include "host/host_devices.h"
#include "host/jack_midi_device.h"
#include "host/raw_midi_device.h"
#include "host/synth_midi_device.h"

namespace kv {

namespace {
constexpr const char* kChoices =
    "choose synth[:FILE.wav], alsa[:PORT], jack[:PORT], raw:PATH or none";
}

std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& deviceName, std::string& error,
                                           const std::string& soundFont) {
    if (deviceName.empty()) {
        // Sound out of the box: the synthesizer when it reaches a real audio output, else the
        // sequencer port for whatever the user patches to it.
        std::vector<std::unique_ptr<MidiDevice>> candidates;
        // Order is preference: the synthesizer stands ahead of the sequencer port.
        candidates.push_back(std::make_unique<SynthMidiDevice>("", soundFont));
        candidates.push_back(std::make_unique<AlsaMidiDevice>(""));
        return std::make_unique<FirstOpenMidiDevice>(
            std::move(candidates),
            "choose one with --midi: synth:song.wav (play into a WAV file), raw:PATH, jack or "
            "none");
    }
    if (deviceName == "none") return std::make_unique<NullMidiDevice>();
    if (deviceName == "synth") return std::make_unique<SynthMidiDevice>("", soundFont);
    // rfind with position 0 matches only at the start, so this is a prefix test. "synth:a.wav"
    // passes "a.wav" on, while a bare "synth:" of 6 characters is refused.
    if (deviceName.rfind("synth:", 0) == 0) {
        if (deviceName.size() == 6) {
            error = "synth: needs a file name (synth:song.wav)";
            return nullptr;
        }
        return std::make_unique<SynthMidiDevice>(deviceName.substr(6), soundFont);
    }
    if (deviceName == "jack") return std::make_unique<JackMidiDevice>("");
    // Unlike "synth:" and "raw:", a bare "jack:" is accepted and passes the same empty string as
    // "jack"; "alsa:" works likewise.
    if (deviceName.rfind("jack:", 0) == 0) return std::make_unique<JackMidiDevice>(deviceName.substr(5));
    if (deviceName.rfind("raw:", 0) == 0) {
        if (deviceName.size() == 4) {
            error = "raw: needs a path (raw:/dev/snd/midiC1D0)";
            return nullptr;
        }
        return std::make_unique<RawMidiDevice>(deviceName.substr(4));
    }
    if (deviceName == "alsa") return std::make_unique<AlsaMidiDevice>("");
    if (deviceName.rfind("alsa:", 0) == 0) return std::make_unique<AlsaMidiDevice>(deviceName.substr(5));
    error = "unknown MIDI device \"" + deviceName + "\" (" + kChoices + ")";
    return nullptr;
}

std::vector<std::string> listRawMidiDevices() {
    std::vector<std::string> paths;
    for (const char* pattern : {"/dev/snd/midiC*D*", "/dev/midi*"}) {
        glob_t found{};
        // No match makes glob return nonzero, so that pattern adds nothing and the list may end up
        // empty.
        if (::glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace kv
