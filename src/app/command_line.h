#pragma once
#include <string>
#include <vector>

namespace kv {

// The timing shared with other gear and programs; everything off unless asked for.
struct SyncOptions {
    enum class Jack { Off, Follow, Lead };
    bool clockOut = false;            // MIDI clock on the output (--clock-out, KOLVANE_CLOCK_OUT=1)
    bool clockIn = false;             // follow the MIDI clock of the input (--clock-in)
    Jack jackTransport = Jack::Off;   // --jack-transport follow|lead
    bool link = false;                // play in the network tempo session (--link)
    std::string clockOutDevice = {};  // where the clock goes instead (--clock-out DEVICE)
    bool clockWhileStopped = false;   // clock out while stopped too (--clock-always)
    bool clockThru = false;           // incoming clock, starts and song position passed on
    bool linkStartStop = true;        // starts and stops shared with the session (--link-no-start)
};

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ListMidi, Init, Help, Version, Export, Render, Import, Usage };
    Action action = Action::Run;
    std::string midiDevice;    // from --midi, else KOLVANE_MIDI, else empty (the default)
    std::string midiInDevice;  // from --midi-in, else KOLVANE_MIDI_IN, else empty (none)
    std::string soundFont;     // from --soundfont, else empty (KOLVANE_SOUNDFONT, installed)
    SyncOptions sync;
    std::vector<std::string> rest;  // the arguments of a subcommand
    std::string error;              // for Action::Usage
};

/// Parses the arguments; the environment's KOLVANE_MIDI and KOLVANE_MIDI_IN (null: unset) are
/// taken when --midi and --midi-in are absent, and KOLVANE_CLOCK_OUT=1 turns clock out on.
CommandLine parseCommandLine(const std::vector<std::string>& args, const char* midiFromEnvironment,
                             const char* midiInFromEnvironment = nullptr,
                             const char* clockOutFromEnvironment = nullptr);

/// The --help text.
std::string usageText();

}  // namespace kv
