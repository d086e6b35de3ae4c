#include "app/command_line.h"

#include "host/midi_device_kinds.h"

namespace kv {

CommandLine parseCommandLine(const std::vector<std::string>& args,
                             const char* midiFromEnvironment) {
    CommandLine line;
    bool midiGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i == 0 && arg == "export") {
            line.action = CommandLine::Action::Export;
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
        } else if (arg == "--link") {
            line.link = true;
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
    return line;
}

std::string usageText() {
    std::string devices;
    for (const MidiDeviceKind& kind : midiDeviceKinds())
        devices += (devices.empty() ? "" : ", ") + deviceUsage(kind);
    return "Usage: kolvane [--midi DEVICE] [--soundfont SF2] [--list-midi] [--init] [--help]\n"
           "               [--version]\n"
           "       kolvane export SONG.kvp OUT.mid [--quantization N] [--channel N]\n"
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
           "  --soundfont SF2 the synthesizer's sound font (also KOLVANE_SOUNDFONT; by\n"
           "                  default the best General MIDI sound font installed)\n"
           "  --list-midi     list the MIDI devices and ports that can be chosen\n"
           "  --init          write the default kv.cfg and kv2.lgo here (never overwrites)\n"
           "  --help          show this text\n"
           "  --version       show the version\n"
           "  export          write the Standard MIDI File of a pattern file, without the\n"
           "                  screen\n";
}

}  // namespace kv
