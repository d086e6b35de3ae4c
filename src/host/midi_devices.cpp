#include <glob.h>

#include <algorithm>

#include "host/alsa_midi_device.h"
#include "host/host_devices.h"
#include "host/raw_midi_device.h"

namespace kv {

namespace {
constexpr const char* kChoices = "choose none, raw:PATH or alsa[:PORT]";
}

std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& spec, std::string& error) {
    // No device named: none, until a default that sounds is chosen.
    if (spec.empty() || spec == "none") return std::make_unique<NullMidiDevice>();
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
