// The program's options: what each asks for, the words of each mistake in the order the
// arguments give them, and the values that reach the device; a subcommand's arguments.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "robust/pty_session.h"
#include "support/temporary_folder.h"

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
        {{"--clock-in=1"}, nullptr, Action::Usage, "unknown option --clock-in=1", "", ""},
        {{"--clock-out="}, nullptr, Action::Usage, "--clock-out needs a device after =", "", ""},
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

namespace fs = std::filesystem;

// A folder with the data a run needs: kv.cfg, the start screen and a song.
void copyRunData(const TemporaryFolder& folder) {
    for (const char* name : {"kv.cfg", "kv2.lgo", "rock.kvp"})
        fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
}

// --midi=NAME names the device the program plays into: a pseudo-terminal cable here.
TEST(ProgramOptionValues, MidiGivenWithEqualsIsTheDevicePlayed) {
    TemporaryFolder folder;
    copyRunData(folder);
    robust::MidiPty cable;
    ASSERT_FALSE(cable.path.empty());
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi=raw:" + cable.path}));
    ASSERT_TRUE(session.waitFor("Press any key"));
    for (const char* key : {" ", "f", "l", "\r"}) session.type(key);  // rock.kvp
    cable.drain(100);
    session.type("\x1bOP", 500);  // F1 plays the pattern, a key stops it
    session.type(" ");
    const std::vector<uint8_t> played = cable.drain(100);
    EXPECT_NE(std::find(played.begin(), played.end(), 0xB9), played.end())
        << "no step reached the cable";
    for (const char* key : {"f", "q"}) session.type(key);
    const int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << session.errors();
}

// --soundfont=FILE names the synthesizer's sound font: a folder in its place keeps the
// synthesizer from coming up, which the installed default font would not.
TEST(ProgramOptionValues, SoundFontGivenWithEqualsIsTheSynthesizersFont) {
    TemporaryFolder folder;
    copyRunData(folder);
    fs::create_directory(folder.path / "kit.sf2");
    robust::PtySession session;
    ASSERT_TRUE(session.start(folder.path, {"--midi=synth:out.wav", "--soundfont=kit.sf2"}));
    ASSERT_TRUE(session.waitFor("MPU not present!"));
    session.type(" ");
    const int status = session.waitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(session.errors().find("kit.sf2: it is not a regular file"), std::string::npos)
        << session.errors();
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
