#include "host/host_devices.h"

namespace kv {

std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& spec, std::string& error) {
    if (spec.empty() || spec == "none") return std::make_unique<NullMidiDevice>();
    error = "unknown MIDI device \"" + spec + "\" (choose none)";
    return nullptr;
}

}  // namespace kv
