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

std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& spec, std::string& error,
                                           const std::string& soundFont) {
    if (spec.empty()) {
        // Sound out of the box: the synthesizer when it reaches a real audio output, else the
        // sequencer port for whatever the user patches to it.
        std::vector<std::unique_ptr<MidiDevice>> candidates;
        candidates.push_back(std::make_unique<SynthMidiDevice>("", soundFont));
        candidates.push_back(std::make_unique<AlsaMidiDevice>(""));
        return std::make_unique<FirstOpenMidiDevice>(
            std::move(candidates),
            "choose one with --midi: synth:song.wav (play into a WAV file), raw:PATH, jack or "
            "none");
    }
    if (spec == "none") return std::make_unique<NullMidiDevice>();
    if (spec == "synth") return std::make_unique<SynthMidiDevice>("", soundFont);
    if (spec.rfind("synth:", 0) == 0) {
        if (spec.size() == 6) {
            error = "synth: needs a file name (synth:song.wav)";
            return nullptr;
        }
        return std::make_unique<SynthMidiDevice>(spec.substr(6), soundFont);
    }
    if (spec == "jack") return std::make_unique<JackMidiDevice>("");
    if (spec.rfind("jack:", 0) == 0) return std::make_unique<JackMidiDevice>(spec.substr(5));
    if (spec.rfind("raw:", 0) == 0) {
        if (spec.size() == 4) {
            error = "raw: needs a path (raw:/dev/snd/midiC1D0)";
            return nullptr;
        }
        return std::make_unique<RawMidiDevice>(spec.substr(4));
    }
    if (spec == "alsa") return std::make_unique<AlsaMidiDevice>("");
    if (spec.rfind("alsa:", 0) == 0) return std::make_unique<AlsaMidiDevice>(spec.substr(5));
    error = "unknown MIDI device \"" + spec + "\" (" + kChoices + ")";
    return nullptr;
}

std::vector<std::string> listRawMidiDevices() {
    std::vector<std::string> paths;
    for (const char* pattern : {"/dev/snd/midiC*D*", "/dev/midi*"}) {
        glob_t found{};
        if (::glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace kv
