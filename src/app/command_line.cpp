/*
 * Turns the command line and three environment values into one CommandLine, and builds the help
 * text. A subcommand as the first word takes the rest of the line unread. Otherwise the option
 * parser walks kProgramOptions and hands what it finds to a lambda, which writes into the result.
 * The environment then fills what the options left open, and the checks on the sync options come
 * last because the environment can switch the clock on too. Errors are returned as Action::Usage
 * with a message; nothing is printed here.
 */
#include "app/command_line.h"

#include "app/option_parser.h"
#include "host/devices/midi_device_kinds.h"
#include "host/devices/paired_midi_device.h"

namespace kv {

namespace {

using Kind = OptionRow::Kind;

// The program's options, by the number each row carries.
enum ProgramOption {
    // These numbers tie a row of kProgramOptions to its case in parseCommandLine. The enum is
    // unscoped so that they convert to the row's integer id. A new option needs an enumerator, a
    // row and a case; without the case it would be accepted and change nothing.
    Midi,
    MidiIn,
    SoundFont,
    ClockOut,
    ClockAlways,
    ClockThru,
    ClockIn,
    JackTransport,
    Link,
    LinkNoStart,
    ListMidi,
    Init,
    Help,
    Version
};

// The program's options; their words are those of the --help text and the manual page.
constexpr OptionRow kProgramOptions[] = {
    {.name = "--midi", .kind = Kind::Valued, .missingValue = "--midi needs a device", .id = Midi},
    {.name = "--midi-in",
     .kind = Kind::Valued,
     .missingValue = "--midi-in needs a device",
     .emptyIsMissing = true,
     .id = MidiIn},
    {.name = "--soundfont",
     .kind = Kind::Valued,
     .missingValue = "--soundfont needs a sound font file",
     .id = SoundFont},
    {.name = "--clock-out",
     .kind = Kind::MaybeValued,
     .missingValue = "--clock-out needs a device after =",
     .emptyIsMissing = true,
     .id = ClockOut},
    {.name = "--clock-always", .id = ClockAlways},
    {.name = "--clock-thru", .id = ClockThru},
    {.name = "--clock-in", .id = ClockIn},
    {.name = "--jack-transport",
     .kind = Kind::Valued,
     .missingValue = "--jack-transport needs follow or lead",
     .emptyIsMissing = true,
     .id = JackTransport},
    {.name = "--link", .id = Link},
    {.name = "--link-no-start", .id = LinkNoStart},
    {.name = "--list-midi", .id = ListMidi},
    {.name = "--init", .id = Init},
    {.name = "--help", .kind = Kind::Final, .alias = "-h", .id = Help},
    {.name = "--version", .kind = Kind::Final, .id = Version},
};

// The program's own options take no names, and a flag no value: such words are said as written.
constexpr OptionRules kProgramRules{.dashesAreNames = false, .quoteAsWritten = true};

// The subcommands, each only as the first word; the rest of the line is theirs.
struct Subcommand {
    // Compared whole and case-sensitively with the first argument.
    const char* word;
    CommandLine::Action action;
};
// The words differ from each other, so at most one row can match and their order is free.
constexpr Subcommand kSubcommands[] = {
    {"export", CommandLine::Action::Export},
    {"render", CommandLine::Action::Render},
    {"import", CommandLine::Action::Import},
};

}  // namespace

// The arguments come without the program's name, since args[0] is compared with the subcommand
// words. Callers should look at action first: after Usage the other fields may be partly filled
// from the options read before the mistake.
CommandLine parseCommandLine(const std::vector<std::string>& args, const char* midiFromEnvironment,
                             const char* midiInFromEnvironment,
                             const char* clockOutFromEnvironment) {
    CommandLine line;
    // The given flags record that an option was seen, whatever its value. An empty value stored
    // from --midi therefore still keeps the environment out and leaves the default device chosen.
    bool midiGiven = false, midiInGiven = false, subcommand = false;
    // The args.empty() test guards args[0] when the program is started without arguments.
    for (const Subcommand& s : kSubcommands)
        if (!args.empty() && args[0] == s.word) {
            line.action = s.action;
            // For "export a.kvp b.mid" the action becomes Export and rest holds "a.kvp" and
            // "b.mid". A --help after the subcommand also lands in rest, so the action stays that
            // of the subcommand.
            line.rest.assign(args.begin() + 1, args.end());
            subcommand = true;
        }
    // Called by parseOptions for what it reads. An empty string means accepted, any other is the
    // error message that ends up in line.error. It captures by reference because it fills line and
    // the two flags.
    const auto take = [&](const OptionRow* row, const std::string& value) -> std::string {
        // A null row stands for a word that belongs to no option; value is then the word itself.
        // This includes a subcommand word that isn't first, as in "--clock-in export".
        if (row == nullptr) return "unexpected argument " + value;
        switch (row->id) {
            case Midi:
                line.midiDevice = value;
                midiGiven = true;
                break;
            case MidiIn:
                line.midiInDevice = value;
                midiInGiven = true;
                break;
            // No environment value for the sound font is passed in, so no given flag is needed:
            // without the option the field stays empty.
            case SoundFont:
                line.soundFont = value;
                break;
            // The device is optional here. An empty value leaves the clock on the same output as
            // the notes, which the --clock-thru check below relies on.
            case ClockOut:
                line.sync.clockOut = true;
                line.sync.clockOutDevice = value;
                break;
            case ClockAlways:
                line.sync.clockWhileStopped = true;
                break;
            case ClockThru:
                line.sync.clockThru = true;
                break;
            // The one option that switches a default off. Because linkStartStop begins as true, a
            // false value later proves that this option was given.
            case LinkNoStart:
                line.sync.linkStartStop = false;
                break;
            case ClockIn:
                line.sync.clockIn = true;
                break;
            case JackTransport:
                // Only these two exact spellings are taken, so Jack::Off can't be asked for by
                // name; it is what remains when the option is absent.
                if (value == "follow")
                    line.sync.jackTransport = SyncOptions::Jack::Follow;
                else if (value == "lead")
                    line.sync.jackTransport = SyncOptions::Jack::Lead;
                else
                    return "--jack-transport takes follow or lead, not " + value;
                break;
            case Link:
                line.sync.link = true;
                break;
            // The options that pick an action share one field, so a later one replaces an earlier
            // one: --init followed by --list-midi gives ListMidi.
            case ListMidi:
                line.action = CommandLine::Action::ListMidi;
                break;
            case Init:
                line.action = CommandLine::Action::Init;
                break;
            case Help:
                line.action = CommandLine::Action::Help;
                break;
            case Version:
                line.action = CommandLine::Action::Version;
                break;
        }
        return {};
    };
    // A subcommand's words are not checked against the program's options. Its sync settings keep
    // their defaults, apart from the clock the environment may turn on, so none of the checks
    // below can refuse it.
    if (!subcommand) {
        line.error = parseOptions(args, kProgramOptions, kProgramRules, take);
        // An error overrides an action chosen earlier on the line, so --init followed by a mistake
        // writes no files.
        if (!line.error.empty()) line.action = CommandLine::Action::Usage;
        // A mistake, help and the version are said at once, without the environment's say.
        if (line.action == CommandLine::Action::Usage || line.action == CommandLine::Action::Help ||
            line.action == CommandLine::Action::Version)
            return line;
    }
    // A null and an empty variable both count as unset. This also runs for a subcommand, whose
    // result can therefore carry a device.
    if (!midiGiven && midiFromEnvironment && *midiFromEnvironment)
        line.midiDevice = midiFromEnvironment;
    if (!midiInGiven && midiInFromEnvironment && *midiInFromEnvironment)
        line.midiInDevice = midiInFromEnvironment;
    // Only the exact text "1" counts; "0", "yes" or an empty value change nothing. The variable
    // can only turn the clock on, and a device named with --clock-out is kept.
    if (clockOutFromEnvironment && std::string(clockOutFromEnvironment) == "1")
        line.sync.clockOut = true;
    // Each of these shapes a sender's clock or the session's starts: alone it would do nothing.
    if (line.sync.clockWhileStopped && !line.sync.clockOut) {
        // KOLVANE_CLOCK_OUT=1 satisfies this check as well as --clock-out does, which is why it
        // must come after the environment is read.
        line.action = CommandLine::Action::Usage;
        line.error = "--clock-always needs --clock-out";
        return line;
    }
    // True only when --link-no-start was given without --link, as linkStartStop is otherwise still
    // true.
    if (!line.sync.linkStartStop && !line.sync.link) {
        line.action = CommandLine::Action::Usage;
        line.error = "--link-no-start needs --link";
        return line;
    }
    // An own clock device lifts the conflict: --clock-thru --clock-out alsa:Arp passes. With
    // KOLVANE_CLOCK_OUT=1 set, --clock-thru alone is refused, since the variable names no device.
    if (line.sync.clockThru && line.sync.clockOut && line.sync.clockOutDevice.empty()) {
        // Two clocks on one output would be a clock twice as fast.
        line.action = CommandLine::Action::Usage;
        line.error = "--clock-thru and --clock-out cannot both send clock to one output";
        return line;
    }
    // Unlike the checks above, this one doesn't return. If --link is given too, the next check
    // runs and its message replaces this one.
    if (line.sync.clockIn && line.sync.jackTransport != SyncOptions::Jack::Off) {
        // Two masters of the start and the tempo: one at a time.
        line.action = CommandLine::Action::Usage;
        line.error = "--clock-in and --jack-transport cannot both lead the tempo";
    }
    if (line.sync.link &&
        (line.sync.clockIn || line.sync.jackTransport != SyncOptions::Jack::Off)) {
        // The session leads the tempo and the starts as well.
        line.action = CommandLine::Action::Usage;
        // Names one rival only, --clock-in first when both are present. The std::string at the
        // front is needed because two plain character pointers can't be joined with +.
        line.error = std::string("--link and ") +
                     (line.sync.clockIn ? "--clock-in" : "--jack-transport") +
                     " cannot both lead the tempo";
    }
    return line;
}

// The device lists come from the device kinds at run time, so they follow that table; the option
// texts are fixed and must be kept in step with kProgramOptions by hand.
std::string usageText() {
    std::string devices;
    // The separator goes before each entry except the first, which finds devices still empty:
    // three kinds give "a, b, c" with no trailing comma.
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        devices += (devices.empty() ? "" : ", ") + deviceUsage(kind);
    return "Usage: kolvane [--midi DEVICE] [--soundfont SF2] [--list-midi] [--init] [--help]\n"
           "               [--midi-in DEVICE] [--clock-out [DEVICE]] [--clock-always]\n"
           "               [--clock-thru] [--clock-in] [--jack-transport follow|lead]\n"
           "               [--link] [--link-no-start] [--version]\n"
           "       kolvane export SONG.kvp OUT.mid [--quantization N] [--channel N]\n"
           "       kolvane render SONG.kvp OUT.wav [--normalize] [--pattern N] [...]\n"
           "       kolvane import IN.mid OUT.kvp [--channel N] [--table FILE.kbr]\n"
           "                      [--tempo N] [--bars A-B] [--force]\n"
           "\n"
           "A keyboard-driven drum-pattern sequencer. With no arguments it runs in the\n"
           "current folder, which must hold kv.cfg (kolvane --init writes the defaults\n"
           "there).\n"
           "\n"
           "  --midi DEVICE   where MIDI goes and comes from (also KOLVANE_MIDI):\n"
           "                  " +
           devices +
           ";\n"
           "                  by default synth when it reaches an audio output, else alsa\n"
           "  --midi-in DEVICE\n"
           "                  MIDI input from a second device while --midi sounds (also\n"
           "                  KOLVANE_MIDI_IN): " +
           midiInputChoices() +
           "; for\n"
           "                  example --midi synth --midi-in alsa:Pads\n"
           "  --clock-out     send MIDI clock (24 a beat), start and stop on the output\n"
           "                  while anything plays (also KOLVANE_CLOCK_OUT=1); for example\n"
           "                  kolvane --midi alsa:Synth --clock-out drives an arpeggiator;\n"
           "                  a start mid-song sends its song position and continue\n"
           "  --clock-out DEVICE\n"
           "                  the clock to a device of its own while the notes go to\n"
           "                  --midi, for example --midi synth --clock-out alsa:Arp\n"
           "  --clock-always  with --clock-out: clock while stopped too, so a follower has\n"
           "                  the tempo before start\n"
           "  --clock-thru    pass incoming clock, start, continue, stop and song position\n"
           "                  on to the output; without it they never pass\n"
           "  --clock-in      follow the MIDI clock of the input: its start, continue and\n"
           "                  stop start and stop the live loop, its tempo is shown and\n"
           "                  the steps fall on its clocks; half a second without clock\n"
           "                  stops; for example kolvane --midi synth --midi-in alsa:DAW\n"
           "                  --clock-in\n"
           "  --jack-transport follow|lead\n"
           "                  start, stop and locate with the JACK transport and take a\n"
           "                  timebase master's tempo (follow), or be the timebase master\n"
           "                  (lead); beside any device, for example --midi synth\n"
           "                  --jack-transport follow\n"
           "  --link          play in the Link session of the local network: tempo and\n"
           "                  beat phase shared with every peer (a bar of the pattern's\n"
           "                  length, four beats for 64 steps), starts and stops shared\n"
           "                  both ways, a start waits for the session's next bar line;\n"
           "                  for example kolvane --midi synth --link\n"
           "  --link-no-start with --link: share the tempo and the bar lines, not the\n"
           "                  starts and stops\n"
           "  --soundfont SF2 the synthesizer's sound font (also KOLVANE_SOUNDFONT; by\n"
           "                  default the best General MIDI sound font installed)\n"
           "  --list-midi     list the MIDI devices and ports that can be chosen\n"
           "  --init          write the default kv.cfg and kv2.lgo, the demo songs and\n"
           "                  instrument tables here (never overwrites)\n"
           "  --help          show this text\n"
           "  --version       show the version\n"
           "  export          write the Standard MIDI File of a pattern file, without the\n"
           "                  screen\n"
           "  render          bounce a pattern file to a WAV file offline (render --help)\n"
           "  import          make a pattern file of the drum track of a Standard MIDI File\n"
           "                  (kolvane import --help tells how)\n";
}

}  // namespace kv
