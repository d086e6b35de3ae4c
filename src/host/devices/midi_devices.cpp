/*
 * Turns the text given after --midi into a device object that is not opened yet, and gathers for
 * the listings what the kinds of device can reach. One constant table ties a prefix to its maker,
 * its listing function and its texts; name lookup, error messages and the default's advice are
 * built from it. A name is split at its first colon: the prefix picks the row and the rest goes to
 * that row's maker. An empty name bypasses the lookup and wraps two candidates, the synthesizer
 * and the sequencer, in one device.
 */
#include <glob.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/devices/alsa_midi_device.h"
#include "host/devices/first_open_midi_device.h"
#include "host/devices/midi_device_factory.h"
#include "host/devices/midi_device_kinds.h"
#include "host/devices/module_loader.h"
#include "host/devices/raw_midi_device.h"

namespace kv {

namespace {

// "synth:song.wav" arrives as file "song.wav"; the full name is put together again because
// describe() reports it until the module's device exists.
std::unique_ptr<MidiDevice> makeSynth(const std::string& file, const std::string& soundFont) {
    return std::make_unique<ModuleMidiDevice>(HostModule::Synth, "kolvane_synth_device",
                                              file.empty() ? "synth" : "synth:" + file, file,
                                              soundFont);
}
std::unique_ptr<MidiDevice> makeAlsa(const std::string& port, const std::string&) {
    return std::make_unique<AlsaMidiDevice>(port);
}
std::unique_ptr<MidiDevice> makeAlsaInput(const std::string& port) {
    return AlsaMidiDevice::inputOnly(port);
}
std::unique_ptr<MidiDevice> makeJack(const std::string& port, const std::string&) {
    return std::make_unique<ModuleMidiDevice>(HostModule::Jack, "kolvane_jack_device",
                                              port.empty() ? "jack" : "jack:" + port, port, "");
}
std::unique_ptr<MidiDevice> makeRaw(const std::string& path, const std::string&) {
    return std::make_unique<RawMidiDevice>(path);
}
std::unique_ptr<MidiDevice> makeNone(const std::string&, const std::string&) {
    return std::make_unique<NullMidiDevice>();
}

DeviceListing listAlsa() {
    DeviceListing listing;
    std::vector<SequencerPort> ports;
    std::string error;
    if (!listSequencerPorts(ports, error)) {
        listing.heading = "ALSA sequencer ports: none";
        listing.lines.push_back("  (" + error + ")");
    } else if (ports.empty()) {
        listing.heading = "ALSA sequencer ports: none";
    } else {
        listing.heading =
            "ALSA sequencer ports (alsa:PORT; a through port is connected for output\n"
            "only, alsa:PORT+in takes its input too):";
        listing.lines.push_back(" Port    Client name              Port name                MIDI");
        for (const SequencerPort& port : ports) {
            char line[160];
            std::snprintf(line, sizeof line, "%3d:%-3d  %-24.24s %-24.24s %s", port.client,
                          port.port, port.clientName.c_str(), port.portName.c_str(),
                          port.direction().c_str());
            listing.lines.emplace_back(line);
        }
    }
    return listing;
}

DeviceListing listSynth() {
    DeviceListing listing;
    // Asking loads the module, and load() keeps the outcome, so the moduleSymbol call below reuses
    // the same handle.
    std::string problem = moduleProblem(HostModule::Synth);
    if (!problem.empty()) {
        listing.heading = "Synthesizer (synth): not available";
        listing.lines.push_back("  " + problem);
    } else {
        listing.heading = "Synthesizer (synth[:FILE.wav]): available";
        std::string error;
        // The symbol comes back as an untyped address. This signature must match the module's own
        // definition, because neither compiler nor loader checks it.
        auto findFont = reinterpret_cast<void (*)(std::string&)>(
            moduleSymbol(HostModule::Synth, "kolvane_synth_font", error));
        std::string font;
        if (findFont) findFont(font);
        listing.lines.push_back(font.empty() ? "  no General MIDI sound font installed"
                                             : "  sound font " + font);
    }
    return listing;
}

DeviceListing listJack() {
    DeviceListing listing;
    std::string error;
    auto ports = reinterpret_cast<void (*)(std::optional<std::vector<std::string>>&)>(
        moduleSymbol(HostModule::Jack, "kolvane_jack_ports", error));
    if (!ports) {
        listing.heading = "JACK MIDI ports: not available";
        listing.lines.push_back("  " + error);
        return listing;
    }
    // Unset means no server is running, while a set but empty list means a server without MIDI
    // ports; hence the optional and the two separate headings.
    std::optional<std::vector<std::string>> names;
    ports(names);
    if (!names) {
        listing.heading = "JACK MIDI ports: none (no JACK server running)";
    } else if (names->empty()) {
        listing.heading = "JACK MIDI ports: none (JACK server running, no MIDI ports)";
    } else {
        listing.heading = "JACK MIDI ports (jack:PORT):";
        for (const std::string& port : *names) listing.lines.push_back("  " + port);
    }
    return listing;
}

DeviceListing listRaw() {
    DeviceListing listing;
    std::vector<std::string> paths = listRawMidiDevices();
    listing.heading = paths.empty() ? "Raw MIDI devices: none" : "Raw MIDI devices:";
    for (const std::string& path : paths) listing.lines.push_back("  raw:" + path);
    return listing;
}

// The rows are filled by position, so the field order of MidiDeviceKind matters, and fields left
// off take its defaults: jack and raw give input and use the same maker for it. The row order is
// also what users see in the error message's choices.
constexpr MidiDeviceKind kKinds[] = {
    {"synth", "[:FILE.wav]", "synth: needs a file name (synth:song.wav)",
     "the built-in General MIDI synthesizer on the audio output; with FILE.wav, writing what "
     "it plays to that WAV file",
     "synth:song.wav (play into a WAV file)", makeSynth, listSynth, false},
    {"alsa", "[:PORT]", nullptr,
     "an ALSA sequencer client \"Kolvane\"; with PORT (client:port, or a client or port name: "
     "exact, else a unique beginning or part) connected to that port; a through port for output "
     "only, unless PORT+in",
     nullptr, makeAlsa, listAlsa, true, makeAlsaInput},
    {"jack", "[:PORT]", nullptr,
     "a JACK client \"Kolvane\" with a MIDI output and input port; with PORT (a port name or "
     "part of one) connected to it",
     "jack", makeJack, listJack},
    {"raw", ":PATH", "raw: needs a path (raw:/dev/snd/midiC1D0)",
     "a raw MIDI byte device, pseudo-terminal or Unix socket; a FIFO is output only", "raw:PATH",
     makeRaw, listRaw},
    {"none", "", nullptr, "no MIDI: the interface answers, output goes nowhere", "none", makeNone,
     nullptr, false},
};

// The whole prefix must match, case included: "Raw" or "ra" finds nothing and gives null.
const MidiDeviceKind* kindNamed(const std::string& prefix) {
    for (const MidiDeviceKind& kind : kKinds)
        if (prefix == kind.prefix) return &kind;
    return nullptr;
}

std::string choices() {
    std::string text;
    for (const MidiDeviceKind& kind : kKinds) {
        // The loop variable is a reference into the table, so its address tells the last row: the
        // text ends in "raw:PATH or none".
        if (!text.empty()) text += &kind == &kKinds[std::size(kKinds) - 1] ? " or " : ", ";
        text += deviceUsage(kind);
    }
    return text;
}

// Rows with null advice are skipped, which leaves out alsa, already one of the default's
// candidates. The rest reads "synth:song.wav (play into a WAV file), jack, raw:PATH, none".
std::string defaultAdvice() {
    std::string text = "choose one with --midi:";
    const char* separator = " ";
    for (const MidiDeviceKind& kind : kKinds) {
        if (!kind.advice) continue;
        text += separator;
        text += kind.advice;
        separator = ", ";
    }
    return text;
}

}  // namespace

std::span<const MidiDeviceKind> midiDeviceKinds() {
    return kKinds;
}

std::string deviceUsage(const MidiDeviceKind& kind) {
    return std::string(kind.prefix) + kind.argument;
}

std::unique_ptr<MidiDevice> makeMidiDevice(const std::string& deviceName, std::string& error,
                                           const std::string& soundFont) {
    if (deviceName.empty()) {
        // Sound out of the box: the synthesizer when it reaches a real audio output, else the
        // sequencer port for whatever the user patches to it.
        std::vector<std::unique_ptr<MidiDevice>> candidates;
        candidates.push_back(makeSynth("", soundFont));
        candidates.push_back(makeAlsa("", soundFont));
        return std::make_unique<FirstOpenMidiDevice>(std::move(candidates), defaultAdvice());
    }
    // The first colon splits, so "alsa:128:0" gives prefix "alsa" and argument "128:0". Without a
    // colon, substr gets npos and takes the whole name.
    const size_t colon = deviceName.find(':');
    const MidiDeviceKind* kind = kindNamed(deviceName.substr(0, colon));
    // A kind without an argument takes none, not even an empty one.
    if (kind == nullptr || (colon != std::string::npos && *kind->argument == '\0')) {
        error = "unknown MIDI device \"" + deviceName + "\" (choose " + choices() + ")";
        return nullptr;
    }
    const std::string argument = colon == std::string::npos ? "" : deviceName.substr(colon + 1);
    // An argument counts as given when a colon was typed or the kind requires one. "synth" passes
    // with an empty argument, "synth:" and "raw" fail with noArgument, and "alsa:" equals "alsa"
    // because its noArgument is null.
    const bool given = colon != std::string::npos || kind->argument[0] == ':';
    if (kind->noArgument && given && argument.empty()) {
        error = kind->noArgument;
        return nullptr;
    }
    return kind->make(argument, soundFont);
}

std::vector<std::string> listRawMidiDevices() {
    std::vector<std::string> paths;
    for (const char* pattern : {"/dev/snd/midiC*D*", "/dev/midi*"}) {
        // Zeroed so that globfree below may run even when glob fails; a pattern without a match
        // makes glob return nonzero and adds nothing.
        glob_t found{};
        if (::glob(pattern, 0, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
    // Byte order, not numeric: midiC10D0 comes before midiC2D0, and /dev/midi* before /dev/snd.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace kv
