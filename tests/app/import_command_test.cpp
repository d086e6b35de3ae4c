// kolvane import, run as the built program: the demo songs back from their export, a humanized
// groove written by python3-mido, the options, and what bad input and bad usage get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "files/configuration.h"
#include "files/instrument_table.h"
#include "files/midi_bytes.h"
#include "files/pattern_file.h"
#include "files/song_as_heard.h"
#include "files/song_fixtures.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;
namespace smf = testing::smf;

// Kept as a std::string so that paths can be joined to it with +.
const std::string kData = KOLVANE_DATA_FOLDER;

// One bar of a kick on the downbeat, on channel 10 at 96 ticks per quarter note.
Bytes kickFile(uint8_t channel = 10) {
    // The low four bits of a note-on status hold the channel counted from 0: channel 10 gives
    // 0x99, channel 3 gives 0x92. The second event leaves out its status byte and so repeats the
    // last one (running status); velocity 0 makes it a note-off, 24 ticks or one sixteenth later.
    return smf::file(0, 96,
                     {smf::track(smf::Events()
                                     .at(0, {static_cast<uint8_t>(0x90 + channel - 1), 36, 100})
                                     .at(24, {36, 0})
                                     .end())});
}

TEST(ImportCommand, TheDemoSongsComeBackFromTheirExport) {
    TemporaryFolder folder;
    for (const char* name : {"bossa", "breaks", "funk", "rock"}) {
        const std::string song = kData + "/" + name + ".kvp";
        // Exported at quantization 16, the same value that songAsHeard gets below. The two must
        // agree, or the comparison would be with a song on another grid.
        ProcessResult r = kolvane(folder, "export '" + song + "' song.mid --quantization 16");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The bossa plays the latin kit; the others the built-in kit that import takes by default.
        std::string table =
            name == std::string("bossa") ? " --table '" + kData + "/latin.kbr'" : "";
        // All four songs use the same output name, so from the second on the import needs --force.
        r = kolvane(folder, "import song.mid back.kvp --force" + table);
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_NE(r.err.find("kolvane import: wrote back.kvp: "), std::string::npos) << r.err;
        // The space in front of the 0 keeps a count such as 10 dropped from matching.
        EXPECT_NE(r.err.find(" 0 dropped;"), std::string::npos) << r.err;
        SongDocument original = testing::freshDocument(), back = testing::freshDocument();
        ASSERT_EQ(readPatternFile(original, song), FileOutcome::Loaded);
        ASSERT_EQ(readPatternFile(back, "back.kvp"), FileOutcome::Loaded);
        // The import is held against what the export plays, not against the original's cells,
        // since a MIDI file can only carry back what was written into it.
        testing::expectImportedAsHeard(back, testing::songAsHeard(original, 16), name);
        // The instrument table must match byte for byte, which is why the bossa has to be imported
        // with its own kit.
        EXPECT_EQ(0, std::memcmp(back.instruments, original.instruments, sizeof back.instruments))
            << name;
    }
}

// Writes a humanized four-bar groove with python3-mido (Debian's), which knows nothing of this
// program: hi-hat sixteenths, snare backbeats and kicks on channel 10, each note up to 12 ticks
// (of the 15 that keep it on its step) early or late, real note-offs, and a bass line on
// channel 1. Prints each drum note as: bar step key velocity.
constexpr const char* kHumanizedGroove = R"(import sys, random, mido
random.seed(int(sys.argv[2]))
tpb = 480
mid = mido.MidiFile(type=1, ticks_per_beat=tpb)
conductor = mido.MidiTrack()
mid.tracks.append(conductor)
conductor.append(mido.MetaMessage('track_name', name='groove'))
conductor.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(97)))
conductor.append(mido.MetaMessage('time_signature', numerator=4, denominator=4))
events = []
for bar in range(4):
    for sixteenth in range(16):
        hits = [(42, 110 if sixteenth % 4 == 0 else 70)]
        if sixteenth in (4, 12): hits.append((38, 110))
        if sixteenth in (0, 10) or (bar == 3 and sixteenth == 14): hits.append((36, 120))
        for key, velocity in hits:
            velocity = max(1, min(127, velocity + random.randint(-10, 10)))
            tick = max(0, (bar * 64 + sixteenth * 4) * tpb // 16 + random.randint(-12, 12))
            events.append((tick, 1, 9, key, velocity))
            events.append((tick + 20, 0, 9, key, 0))
            print(bar, sixteenth * 4, key, velocity)
    events.append((bar * 4 * tpb + 7, 1, 0, 40, 90))
    events.append((bar * 4 * tpb + 900, 0, 0, 40, 0))
events.sort()
for track_channel in (9, 0):
    track = mido.MidiTrack()
    mid.tracks.append(track)
    now = 0
    for tick, on, channel, key, velocity in events:
        if channel != track_channel: continue
        kind = 'note_on' if on else 'note_off'
        track.append(mido.Message(kind, channel=channel, note=key, velocity=velocity, time=tick - now))
        now = tick
mid.save(sys.argv[1])
)";

TEST(ImportCommand, AHumanizedGrooveFromAnotherToolLandsOnItsSteps) {
    TemporaryFolder folder;
    // The script lies beside the temporary folder, not in it, so it is removed by hand at the end.
    // The unnamed stream closes the file at the end of this statement, before Python reads it.
    std::ofstream(folder.path.string() + ".py") << kHumanizedGroove;
    // The seed fixes the random shifts and velocities, so each of the three grooves is the same on
    // every run with the same Python.
    for (int seed : {1, 2, 3}) {
        ProcessResult made = run(folder, "/usr/bin/python3 '" + folder.path.string() +
                                             ".py' groove.mid " + std::to_string(seed));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ProcessResult r = kolvane(folder, "import groove.mid groove.kvp --force");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        SongDocument song = testing::freshDocument();
        ASSERT_EQ(readPatternFile(song, "groove.kvp"), FileOutcome::Loaded);
        EXPECT_EQ(song.tempo, 97);
        // The velocities are drawn note by note, so the four bars differ and each becomes a
        // pattern of its own. The 0 stands after the last bar.
        EXPECT_EQ(std::string(song.songVector, 5), "12340");
        std::map<int, int> rowOfKey;
        // The script prints keys while the patterns are indexed by row, so the loaded song's own
        // table is turned round to find the row.
        for (int r = 0; r < kRows; ++r) rowOfKey[song.instruments[r].key] = r;
        std::istringstream expected(made.out);
        int bar, step, key, velocity, notes = 0;
        while (expected >> bar >> step >> key >> velocity) {
            ++notes;
            // The song vector's digit leads from the bar to its pattern: '1' is index 0. The
            // printed step is the sixteenth times 4, so sixteenth 10 is looked up at step 40.
            EXPECT_EQ(song.patterns[song.songVector[bar] - '1'][rowOfKey[key]][step], velocity)
                << "seed " << seed << " bar " << bar << " step " << step << " key " << key;
        }
        // A bar has 16 hi-hats, 2 snares and 2 kicks, and the last bar one kick more: 81 notes.
        // The bass line on channel 1 is not counted.
        EXPECT_EQ(notes, 4 * 20 + 1);
        std::string summary = std::to_string(notes) + " notes read on channel 10, " +
                              std::to_string(notes) + " placed, 0 dropped; moved to the grid by ";
        EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
        // 12 ticks of 480 at 97 BPM are 15.5 ms.
        double largest = std::atof(r.err.c_str() + r.err.find("ms on average, ") + 15);
        // A tick is about 1.29 ms here, so more than 10 ms means a note at least 8 ticks off. This
        // shows that the groove really was moved and did not start out on the grid.
        EXPECT_GT(largest, 10.0) << r.err;
        EXPECT_LE(largest, 15.5) << r.err;
    }
    // The temporary folder does not cover this file, as its path only begins with the folder's
    // name.
    std::remove((folder.path.string() + ".py").c_str());
}

TEST(ImportCommand, TheTableComesFromTheOptionElseKvCfgElseTheBuiltInKit) {
    TemporaryFolder folder;
    writeBytes("kick.mid", kickFile());
    // The three tables put key 36 on different rows: the built-in kit on 0, kv.cfg on 9, rows.kbr
    // on 1. The row where the kick lands therefore tells which table was used.
    SongDocument rows = testing::freshDocument();  // key 36 plays the second row
    ASSERT_EQ(writeInstrumentTable(rows, "rows.kbr"), FileOutcome::Written);
    SongDocument config = testing::freshDocument();
    // The other rows get keys from 60 up, so that 36 is found on row 9 alone.
    for (int r = 0; r < kRows; ++r) config.instruments[r].key = static_cast<int16_t>(60 + r);
    config.instruments[9].key = 36;
    struct Case {
        bool kvCfg;
        const char* options;
        int row;
    } cases[] = {
        {false, "", 0},  // the built-in kit: the bass drum on the top row
        {true, "", 9},
        {true, "--table rows.kbr", 1},
        {false, "--table=rows.kbr", 1},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so the kv.cfg of the case before has to go; otherwise the
        // last case would not run without one.
        std::remove("kv.cfg");
        if (c.kvCfg) {
            ASSERT_TRUE(writeConfiguration(config));
        }
        // The third case has both a kv.cfg and the option, and the option wins. The last two give
        // the option in its two spellings, with a space and with an equals sign.
        ProcessResult r =
            kolvane(folder, std::string("import kick.mid kick.kvp --force ") + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        SongDocument song = testing::freshDocument();
        ASSERT_EQ(readPatternFile(song, "kick.kvp"), FileOutcome::Loaded);
        EXPECT_EQ(song.patterns[0][c.row][0], 100) << c.options;
        // The song also carries the table it was imported with, not only hits on the matching row.
        EXPECT_EQ(song.instruments[c.row].key, 36) << c.options;
    }
}

TEST(ImportCommand, OptionsChooseChannelTempoAndBars) {
    TemporaryFolder folder;
    // At 96 ticks per quarter a 4/4 bar is 384 ticks, and the times count from the event before,
    // so the notes open bars 1, 2 and 3. The first and third are on channel 3 (0x92), the second
    // on channel 10 (0x99). The file's 500000 microseconds per quarter are 120 BPM, so a tempo of
    // 140 can only come from the option.
    Bytes file = smf::file(0, 96,
                           {smf::track(smf::Events()
                                           .tempo(0, 500000)
                                           .at(0, {0x92, 36, 50})
                                           .at(384, {0x99, 38, 60})
                                           .at(384, {0x92, 40, 70})
                                           .end())});
    writeBytes("in.mid", file);
    ProcessResult r = kolvane(folder, "import in.mid a.kvp --channel 3 --tempo 140 --bars 2-3");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both notes of channel 3 are read, but the one in bar 1 lies outside bars 2-3 and is dropped.
    // The note on channel 10 is not counted at all.
    EXPECT_NE(
        r.err.find("2 notes read on channel 3, 1 placed, 1 dropped (1 outside the bars chosen)"),
        std::string::npos)
        << r.err;
    SongDocument song = testing::freshDocument();
    ASSERT_EQ(readPatternFile(song, "a.kvp"), FileOutcome::Loaded);
    EXPECT_EQ(song.tempo, 140);
    EXPECT_EQ(std::string(song.songVector, 3), "120");  // bar 2 empty on channel 3, bar 3 a hit
    // A pattern is named after its bar in the MIDI file, not after its place in the new song: the
    // second pattern is Bar 3.
    EXPECT_STREQ(song.patternNames[1], "Bar 3");
    // The summary goes to the error output, and the standard output stays empty.
    EXPECT_EQ(r.out, "");
}

TEST(ImportCommand, BadInputAndBadUsageLeaveNoFileBehind) {
    TemporaryFolder folder;
    writeBytes("kick.mid", kickFile());
    writeBytes("ch3.mid", kickFile(3));
    writeBytes("text.mid", {'h', 'e', 'l', 'l', 'o', '\n'});
    Bytes cut = kickFile();
    // The end of the track is cut off while its header still gives the full length, which is how
    // the import can tell.
    cut.resize(cut.size() - 4);
    writeBytes("cut.mid", cut);
    Bytes smpte = kickFile();
    // Bytes 12 and 13 of the file hold the time division. With the top bit set it counts SMPTE
    // frames and not ticks per quarter: 0xE7 is -25 as a signed byte, for 25 frames a second, and
    // 0x28 is 40 ticks in each frame.
    smpte[12] = 0xE7;
    smpte[13] = 0x28;
    writeBytes("smpte.mid", smpte);
    // Ten megabytes of notes: a well-formed file far beyond any groove.
    Bytes body;
    while (body.size() < 10'000'000) smf::put(body, {0x00, 0x99, 36, 100});
    writeBytes("huge.mid", smf::file(0, 96, {smf::chunk("MTrk", body)}));
    writeBytes("old.kvp", {1, 2, 3});
    writeBytes("gm.kbr", Bytes(312, 0x41));
    // The folder has the name of a song, so it can stand in the cases both as input and as output.
    mkdir("folder.kvp", 0755);
    // The link leads to the input under another name. Writing through it would destroy the file
    // being read, so --force must not be enough.
    if (symlink("kick.mid", "link.kvp") != 0) FAIL();
    // Opening a pipe to read normally waits for a writer, and none comes here. The import has to
    // look at the kind of file first or the test would hang.
    if (mkfifo("pipe.mid", 0644) != 0) FAIL();
    // Taken after all the inputs are made, so that the comparison after the loop finds a stray
    // output or a leftover temporary file.
    const std::vector<std::string> before = folder.names();
    // Exit code 2 stands for a command line that is wrong in itself, 1 for files or notes that do
    // not allow the import. The text is only a part of the expected message.
    struct Case {
        const char* args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"import", 2, "import needs a MIDI file and an output file"},
        {"import kick.mid", 2, "import needs a MIDI file and an output file"},
        {"import kick.mid a.kvp b.kvp", 2, "import needs a MIDI file"},
        {"import kick.mid a.kvp --quantization 4", 2, "unknown option --quantization"},
        {"import kick.mid a.kvp --channel 17", 2, "--channel takes 1 to 16, not '17'"},
        {"import kick.mid a.kvp --tempo 19", 2, "--tempo takes 20 to 999"},
        {"import kick.mid a.kvp --bars 3-2", 2, "--bars takes A-B"},
        {"import kick.mid a.kvp --bars 0", 2, "--bars takes A-B"},
        {"import kick.mid a.kvp --bars", 2, "--bars needs a value"},
        {"import kick.mid a.kvp --table=", 2, "--table needs an instrument table file"},
        {"import missing.mid a.kvp", 1, "missing.mid: no such file"},
        {"import folder.kvp a.kvp", 1, "folder.kvp: it is a folder"},
        {"import text.mid a.kvp", 1, "text.mid: not a Standard MIDI File"},
        {"import cut.mid a.kvp", 1, "cut.mid: truncated: track 1 should hold"},
        {"import smpte.mid a.kvp", 1, "smpte.mid: the file is timed in SMPTE frames"},
        {"import huge.mid a.kvp", 1, "huge.mid: the file is larger than 4 MB"},
        {"import ch3.mid a.kvp --channel 10", 1,
         "no notes on channel 10; the notes are on channel 3"},
        {"import ch3.mid a.kvp", 1,
         "no drum notes on channel 10; the busiest channel is 3: --channel 3 imports it"},
        {"import pipe.mid a.kvp", 1, "pipe.mid: it is not a regular file"},
        {"import /dev/null a.kvp", 1, "/dev/null: it is not a regular file"},
        {"import kick.mid a.kvp --track 0", 2, "--track takes 1 to 65535, not '0'"},
        {"import kick.mid a.kvp --track 2", 1, "track 2 holds no notes; the file has 1 track"},
        {"import kick.mid a.kvp --tempo most", 2, "--tempo takes 20 to 999 or most-used"},
        {"import kick.mid a.kvp --velocity-tolerance 128", 2,
         "--velocity-tolerance takes 0 to 127, not '128'"},
        {"import kick.mid a.kvp --nearest-cells -1", 2, "--nearest-cells takes 0 to 1600"},
        {"import kick.mid a.kvp --bars 2-4", 1, "no notes on channel 10 in bars 2-4"},
        {"import kick.mid a.kvp --table missing.kbr", 1, "cannot read missing.kbr: no such file"},
        {"import kick.mid old.kvp", 1, "old.kvp exists; --force replaces it"},
        {"import kick.mid kick.mid --force", 1, "cannot write kick.mid: it is the file read"},
        {"import kick.mid link.kvp --force", 1, "link.kvp: it is the same file as kick.mid"},
        {"import kick.mid folder.kvp --force", 1, "cannot write folder.kvp: it is a folder"},
        {"import kick.mid gm.kbr --table gm.kbr --force", 1, "gm.kbr: it is the file read"},
        {"import kick.mid nowhere/a.kvp", 1, "cannot write nowhere/a.kvp; nothing was written"},
    };
    // The cases run one after the other in the same folder, which works because each of them must
    // leave it as it was.
    for (const Case& c : cases) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(folder.names(), before);
    // The list of names would not show a changed content, so the file that was refused without
    // --force is read as well.
    EXPECT_EQ(readBytes("old.kvp"), (Bytes{1, 2, 3}));

    // With --force the old file is replaced, keeping its permissions.
    chmod("old.kvp", 0600);
    ProcessResult r = kolvane(folder, "import kick.mid old.kvp --force");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes("old.kvp").size(), kPatternFileSize);
    // New files commonly get wider permissions than 0600, so this would notice a replacement that
    // did not take over the old ones.
    EXPECT_EQ(testing::permissionsOf("old.kvp"), 0600u);
}

TEST(ImportCommand, HelpTellsHowToImportAGroove) {
    TemporaryFolder folder;
    ProcessResult r = kolvane(folder, "import --help");
    EXPECT_EQ(r.exitCode, 0);
    // With the position 0, rfind can match only at the very start, so the help must open with this
    // line.
    EXPECT_EQ(r.out.rfind("Usage: kolvane import IN.mid OUT.kvp", 0), 0u);
    for (const char* option : {"--channel", "--table", "--tempo", "--bars", "--force"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    std::istringstream lines(r.out);
    // Every line has to fit a terminal of 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // The general help has to name the command too, not only its own help page.
    r = kolvane(folder, "--help");
    EXPECT_NE(r.out.find("kolvane import IN.mid OUT.kvp"), std::string::npos);
}

}  // namespace
}  // namespace kv
