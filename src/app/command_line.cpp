#include "app/command_line.h"

#include "host/devices/midi_device_kinds.h"
#include "host/devices/paired_midi_device.h"

namespace kv {

CommandLine parseCommandLine(const std::vector<std::string>& args, const char* midiFromEnvironment,
                             const char* midiInFromEnvironment,
                             const char* clockOutFromEnvironment) {
    CommandLine line;
    bool midiGiven = false, midiInGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i == 0 && arg == "export") {
            line.action = CommandLine::Action::Export;
            line.rest.assign(args.begin() + 1, args.end());
            break;
        }
        if (i == 0 && arg == "render") {
            line.action = CommandLine::Action::Render;
            line.rest.assign(args.begin() + 1, args.end());
            break;
        }
        if (i == 0 && arg == "import") {
            line.action = CommandLine::Action::Import;
            line.rest.assign(args.begin() + 1, args.end());
            break;
        }
        if (arg == "--midi" || arg.rfind("--midi=", 0) == 0) {
            if (arg == "--midi") {
                if (i + 1 >= args.size()) {
                    line.action = CommandLine::Action::Usage;
                    line.error = "--midi needs a device";
                    return line;
                }
                line.midiDevice = args[++i];
            } else {
                line.midiDevice = arg.substr(7);
            }
            midiGiven = true;
        } else if (arg == "--midi-in" || arg.rfind("--midi-in=", 0) == 0) {
            if (arg == "--midi-in")
                line.midiInDevice = i + 1 < args.size() ? args[++i] : "";
            else
                line.midiInDevice = arg.substr(10);
            if (line.midiInDevice.empty()) {
                line.action = CommandLine::Action::Usage;
                line.error = "--midi-in needs a device";
                return line;
            }
            midiInGiven = true;
        } else if (arg == "--soundfont" || arg.rfind("--soundfont=", 0) == 0) {
            if (arg == "--soundfont") {
                if (i + 1 >= args.size()) {
                    line.action = CommandLine::Action::Usage;
                    line.error = "--soundfont needs a sound font file";
                    return line;
                }
                line.soundFont = args[++i];
            } else {
                line.soundFont = arg.substr(12);
            }
        } else if (arg == "--clock-out") {
            line.sync.clockOut = true;
        } else if (arg == "--clock-in") {
            line.sync.clockIn = true;
        } else if (arg == "--jack-transport" || arg.rfind("--jack-transport=", 0) == 0) {
            std::string mode;
            if (arg == "--jack-transport")
                mode = i + 1 < args.size() ? args[++i] : "";
            else
                mode = arg.substr(17);
            if (mode == "follow") {
                line.sync.jackTransport = SyncOptions::Jack::Follow;
            } else if (mode == "lead") {
                line.sync.jackTransport = SyncOptions::Jack::Lead;
            } else {
                line.action = CommandLine::Action::Usage;
                line.error = mode.empty() ? "--jack-transport needs follow or lead"
                                          : "--jack-transport takes follow or lead, not " + mode;
                return line;
            }
        } else if (arg == "--link") {
            line.sync.link = true;
        } else if (arg == "--list-midi") {
            line.action = CommandLine::Action::ListMidi;
        } else if (arg == "--init") {
            line.action = CommandLine::Action::Init;
        } else if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else {
            line.action = CommandLine::Action::Usage;
            line.error =
                arg.rfind("-", 0) == 0 ? "unknown option " + arg : "unexpected argument " + arg;
            return line;
        }
    }
    if (!midiGiven && midiFromEnvironment && *midiFromEnvironment)
        line.midiDevice = midiFromEnvironment;
    if (!midiInGiven && midiInFromEnvironment && *midiInFromEnvironment)
        line.midiInDevice = midiInFromEnvironment;
    if (clockOutFromEnvironment && std::string(clockOutFromEnvironment) == "1")
        line.sync.clockOut = true;
    if (line.sync.clockIn && line.sync.jackTransport != SyncOptions::Jack::Off) {
        // Two masters of the start and the tempo: one at a time.
        line.action = CommandLine::Action::Usage;
        line.error = "--clock-in and --jack-transport cannot both lead the tempo";
    }
    if (line.sync.link &&
        (line.sync.clockIn || line.sync.jackTransport != SyncOptions::Jack::Off)) {
        // The session leads the tempo and the starts as well.
        line.action = CommandLine::Action::Usage;
        line.error = std::string("--link and ") +
                     (line.sync.clockIn ? "--clock-in" : "--jack-transport") +
                     " cannot both lead the tempo";
    }
    return line;
}

std::string usageText() {
    std::string devices;
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        devices += (devices.empty() ? "" : ", ") + deviceUsage(kind);
    return "Usage: kolvane [--midi DEVICE] [--soundfont SF2] [--list-midi] [--init] [--help]\n"
           "               [--midi-in DEVICE] [--clock-out] [--clock-in]\n"
           "               [--jack-transport follow|lead] [--link] [--version]\n"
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
           "                  kolvane --midi alsa:Synth --clock-out drives an arpeggiator\n"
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
           "                  beat phase shared with every peer (a bar of four beats),\n"
           "                  starts and stops shared both ways, a start waits for the\n"
           "                  session's next bar line; for example kolvane --midi synth\n"
           "                  --link\n"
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
