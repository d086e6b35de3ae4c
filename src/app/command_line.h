#pragma once
#include <string>
#include <vector>

namespace kv {

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ListMidi, Init, Help, Version, Export, Render, Import, Usage };
    Action action = Action::Run;
    std::string midiDevice;         // from --midi, else KOLVANE_MIDI, else empty (the default)
    std::string midiInDevice;       // from --midi-in, else KOLVANE_MIDI_IN, else empty (none)
    std::string soundFont;          // from --soundfont, else empty (KOLVANE_SOUNDFONT, installed)
    std::vector<std::string> rest;  // the arguments of a subcommand
    std::string error;              // for Action::Usage
};

/// Parses the arguments; the environment's KOLVANE_MIDI and KOLVANE_MIDI_IN (null: unset) are
/// taken when --midi and --midi-in are absent.
CommandLine parseCommandLine(const std::vector<std::string>& args, const char* midiFromEnvironment,
                             const char* midiInFromEnvironment = nullptr);

/// The --help text.
std::string usageText();

}  // namespace kv
