// The program's options: what each asks for, and the words of each mistake, in the order the
// arguments give them.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/option_parser.h"

namespace kv {
namespace {

using Action = CommandLine::Action;

TEST(ProgramOptions, WhatEachAsksForAndEachMistakeInOrder) {
    struct Case {
        std::vector<std::string> args;
        const char* midiFromEnvironment;  // KOLVANE_MIDI
        Action action;
        const char* error;      // for Action::Usage
        const char* midi;       // the device asked for
        const char* soundFont;  // the sound font asked for
    };
    const Case cases[] = {
        // Valued options, either form; the option's own value before the environment's.
        {{"--midi", "alsa:Pads"}, "synth", Action::Run, "", "alsa:Pads", ""},
        {{"--midi=raw:/dev/midi1"}, nullptr, Action::Run, "", "raw:/dev/midi1", ""},
        {{"--midi="}, "synth", Action::Run, "", "", ""},
        {{}, "synth", Action::Run, "", "synth", ""},
        {{"--midi", "--help"}, nullptr, Action::Run, "", "--help", ""},
        {{"--soundfont", "kit.sf2"}, nullptr, Action::Run, "", "", "kit.sf2"},
        {{"--soundfont=/x/kit.sf2"}, nullptr, Action::Run, "", "", "/x/kit.sf2"},
        {{"--midi"}, nullptr, Action::Usage, "--midi needs a device", "", ""},
        {{"--soundfont"}, nullptr, Action::Usage, "--soundfont needs a sound font file", "", ""},
        {{"--jack-transport="},
         nullptr,
         Action::Usage,
         "--jack-transport needs follow or lead",
         "",
         ""},
        {{"--jack-transport=boss"},
         nullptr,
         Action::Usage,
         "--jack-transport takes follow or lead, not boss",
         "",
         ""},
        // Flags take no value: such an option is unknown as it is written.
        {{"--clock-out=1"}, nullptr, Action::Usage, "unknown option --clock-out=1", "", ""},
        {{"--help=1"}, nullptr, Action::Usage, "unknown option --help=1", "", ""},
        {{"--tempo=90"}, nullptr, Action::Usage, "unknown option --tempo=90", "", ""},
        {{"-f"}, nullptr, Action::Usage, "unknown option -f", "", ""},
        {{"-"}, nullptr, Action::Usage, "unknown option -", "", ""},
        {{"--"}, nullptr, Action::Usage, "unknown option --", "", ""},
        {{"song.kvp"}, nullptr, Action::Usage, "unexpected argument song.kvp", "", ""},
        {{""}, nullptr, Action::Usage, "unexpected argument ", "", ""},
        {{"--link", "export"}, nullptr, Action::Usage, "unexpected argument export", "", ""},
        // Help and the version end the reading; a mistake before them is said.
        {{"-h"}, nullptr, Action::Help, "", "", ""},
        {{"--help", "--bogus"}, nullptr, Action::Help, "", "", ""},
        {{"--bogus", "--help"}, nullptr, Action::Usage, "unknown option --bogus", "", ""},
        {{"--version", "song.kvp"}, nullptr, Action::Version, "", "", ""},
        {{"--clock-in", "--jack-transport", "lead", "--help"}, nullptr, Action::Help, "", "", ""},
        // The last of --init and --list-midi counts; two masters of the tempo refuse both.
        {{"--init", "--list-midi"}, nullptr, Action::ListMidi, "", "", ""},
        {{"--list-midi", "--init"}, nullptr, Action::Init, "", "", ""},
        {{"--list-midi", "--clock-in", "--jack-transport", "lead"},
         nullptr,
         Action::Usage,
         "--clock-in and --jack-transport cannot both lead the tempo",
         "",
         ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) trace += "'" + arg + "' ";
        SCOPED_TRACE(trace);
        const CommandLine line = parseCommandLine(c.args, c.midiFromEnvironment);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, c.error);
        if (c.action != Action::Run) continue;
        EXPECT_EQ(line.midiDevice, c.midi);
        EXPECT_EQ(line.soundFont, c.soundFont);
    }
}

TEST(ProgramOptions, ASubcommandTakesTheRestAsItsOwn) {
    const CommandLine line = parseCommandLine({"import", "in.mid", "out.kvp", "--midi"}, "synth");
    EXPECT_EQ(line.action, Action::Import);
    EXPECT_EQ(line.rest, (std::vector<std::string>{"in.mid", "out.kvp", "--midi"}));
}

// A subcommand's arguments: names wherever they stand, "-" a name and "--" the end of the
// options; a flag given a value, an unknown option and a missing value each said by name.
TEST(SubcommandOptions, NamesFlagsValuesAndTheirMistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
        std::vector<std::string> names, flags;
        std::vector<std::pair<std::string, std::string>> values;
        bool help;
    };
    const Case cases[] = {
        {{"a.kvp", "--channel", "3", "-", "-f", "--channel=-4"},
         "",
         {"a.kvp", "-"},
         {"--force"},
         {{"--channel", "3"}, {"--channel", "-4"}},
         false},
        {{"--", "--force", "-h"}, "", {"--force", "-h"}, {}, {}, false},
        {{"a", "-h", "--bogus"}, "", {"a"}, {}, {}, true},
        {{"--force=yes"}, "--force takes no value", {}, {}, {}, false},
        {{"--help=1"}, "unknown option --help", {}, {}, {}, false},
        {{"-f=1"}, "unknown option -f", {}, {}, {}, false},
        {{"--tempo=90"}, "unknown option --tempo", {}, {}, {}, false},
        {{"a", "--channel"}, "--channel needs a value", {"a"}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SubcommandArguments split;
        EXPECT_EQ(splitArguments(c.args, {"--force"}, {"--channel"}, split), c.error);
        EXPECT_EQ(split.names, c.names);
        EXPECT_EQ(split.flags, c.flags);
        EXPECT_EQ(split.values, c.values);
        EXPECT_EQ(split.help, c.help);
    }
}

}  // namespace
}  // namespace kv
