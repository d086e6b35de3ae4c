#pragma once
#include <string>
#include <vector>

namespace kv {

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ListMidi, Init, Help, Version, Export, Usage };
    Action action = Action::Run;
    std::string midiDevice;         // from --midi, else KOLVANE_MIDI, else empty (the default)
    std::string soundFont;          // from --soundfont, else empty (KOLVANE_SOUNDFONT, installed)
    std::vector<std::string> rest;  // the arguments of a subcommand
    bool link = false;              // --link: play in the network tempo session
    std::string error;              // for Action::Usage
};

/// Parses the arguments; environment is consulted for KOLVANE_MIDI when --midi is absent.
CommandLine parseCommandLine(const std::vector<std::string>& args, const char* midiFromEnvironment);

/// The --help text.
std::string usageText();

}  // namespace kv
