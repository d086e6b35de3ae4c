// The command-line subcommands, run as the built program: kolvane export and kolvane --init.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/configuration.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "host/devices/midi_device_factory.h"
#include "host/devices/midi_device_kinds.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// Row 0 (key 36) hits on steps 0 and 1, so 1/64 exports two notes and the others one.
SongDocument twoStepSong() {
    SongDocument song = testing::freshDocument();
    song.instruments[0].key = 36;
    song.patterns[0][0][0] = 100;
    song.patterns[0][0][1] = 90;
    // The song vector holds characters, not numbers: '1' plays patterns[0] and '0' ends the song,
    // so this song is one entry long.
    song.songVector[0] = '1';
    return song;
}

// The count comes from the file's size alone. Forty-one bytes run through the first note-on, whose
// status is byte 38, and the rest adds six bytes a note plus one: a 54-byte file gives (54 - 42) /
// 6 = 2. This suits short songs, since a delta time above 127 ticks takes a second byte. The
// subtraction is unsigned, so the file must hold at least 42 bytes.
int noteOns(const Bytes& file) {
    return static_cast<int>((file.size() - 41 - 1) / 6);
}

TEST(ExportCommand, WritesWhatTheMenuExportWrites) {
    TemporaryFolder folder;
    SongDocument song = twoStepSong();
    song.tempo = 130;
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    ProcessResult r = kolvane(folder, "export song.kvp out.mid --quantization 4 --channel=3");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // song.kvp was saved before these two fields change, so the command can learn 4 and 3 from its
    // options alone, while the tempo of 130 has to come out of the file.
    song.quantization = 4;
    song.channel = 3;
    MidiFileWriter writer;
    ASSERT_EQ(writer.exportSong("menu.mid", song), FileOutcome::Written);
    EXPECT_EQ(readBytes("out.mid"), readBytes("menu.mid"));
}

// Precedence shows in two numbers. Quantization q keeps the steps that are multiples of 16 / q, so
// 16 (1/64) keeps steps 0 and 1, while 2 (1/8) and 8 (1/32) drop step 1. The status byte is 0x90
// plus the channel less one: channel 10 gives 0x99, channel 3 gives 0x92 and channel 16 gives
// 0x9F.
TEST(ExportCommand, QuantizationAndChannelComeFromOptionsElseKvCfgElseDefaults) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(twoStepSong(), "song.kvp"), FileOutcome::Written);
    struct Case {
        bool kvCfg;
        const char* options;
        int notes;
        uint8_t status;
    } cases[] = {
        {false, "", 2, 0x99},
        {true, "", 1, 0x92},  // kv.cfg: 1/8 on channel 3
        {true, "--quantization 16", 2, 0x92},
        {true, "--channel 16", 1, 0x9F},
        {false, "--quantization 8 --channel 1", 1, 0x90},
    };
    for (const Case& c : cases) {
        // The rows share one folder, so a kv.cfg left by the row before has to go first; otherwise
        // a row marked false would still run with a configuration.
        std::remove("kv.cfg");
        if (c.kvCfg) {
            SongDocument defaults = testing::freshDocument();
            defaults.quantization = 2;
            defaults.channel = 3;
            defaults.tempo = 60;  // the song's own tempo wins
            ASSERT_TRUE(writeConfiguration(defaults));
        }
        ProcessResult r = kolvane(folder, std::string("export song.kvp out.mid ") + c.options);
        ASSERT_EQ(r.exitCode, 0) << c.options << r.err;
        Bytes file = readBytes("out.mid");
        EXPECT_EQ(noteOns(file), c.notes) << c.options;
        EXPECT_EQ(file[38], c.status) << c.options;
        // The tempo is stored as three bytes of microseconds a beat: 0x07A120 is 500000, which is
        // 120 BPM. The configuration's 60 BPM would give 1000000, or 0x0F4240.
        EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), (Bytes{0x07, 0xA1, 0x20}));
    }
}

// Exit code 2 marks a mistake in the command line itself, and 1 a file that cannot be read,
// exported or written.
TEST(ExportCommand, ErrorsGoToStandardErrorWithTheirExitCodes) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(twoStepSong(), "song.kvp"), FileOutcome::Written);
    ASSERT_EQ(writePatternFile(testing::freshDocument(), "empty.kvp"), FileOutcome::Written);
    mkdir("folder.kvp", 0755);
    // The first four bytes spell MThd, so the row that writes to old.mid passes as replacing a
    // MIDI file and fails on its empty song vector instead.
    const Bytes old{0x4D, 0x54, 0x68, 0x64, 1, 2, 3};  // an older export
    writeBytes("old.mid", old);
    struct Case {
        const char* args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"export", 2, "needs a song file"},
        {"export song.kvp", 2, "needs a song file"},
        {"export song.kvp a.mid b.mid", 2, "needs a song file"},
        {"export song.kvp a.mid --quantization 5", 2, "--quantization takes 2, 4, 8 or 16"},
        {"export song.kvp a.mid --quantization", 2, "needs a value"},
        {"export song.kvp a.mid --channel 0", 2, "--channel takes 1 to 16"},
        {"export song.kvp a.mid --channel 1x", 2, "--channel takes 1 to 16"},
        {"export song.kvp a.mid --tempo 90", 2, "unknown option --tempo"},
        {"export missing.kvp a.mid", 1, "cannot read missing.kvp: no such file"},
        {"export folder.kvp a.mid", 1, "cannot read folder.kvp: it is a folder"},
        {"export empty.kvp old.mid", 1, "empty.kvp: No song vector set up!"},
        {"export song.kvp nowhere/a.mid", 1, "cannot write nowhere/a.mid"},
        {"export song.kvp folder.kvp", 1, "cannot write folder.kvp"},
        {"export song.kvp ./song.kvp", 1, "it is the same file as song.kvp"},
    };
    for (const Case& c : cases) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // A failed export leaves the earlier file as it was. The folder listing after it also shows
    // that no a.mid and no half-written helper file stayed behind.
    EXPECT_EQ(readBytes("old.mid"), old);
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"empty.kvp", "folder.kvp", "old.mid", "song.kvp"}));
}

TEST(ExportCommand, ReplacesAnExistingFileKeepingItsPermissionsAndHasHelp) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(twoStepSong(), "-song.kvp"), FileOutcome::Written);
    // The old file is far longer than the new one. If its tail survived, the size-based count
    // would come to (5000 - 42) / 6 = 826 instead of 2.
    Bytes older(5000, 7);
    std::copy_n("MThd", 4, older.begin());  // an older export
    writeBytes("out.mid", older);
    chmod("out.mid", 0600);
    // The double dash ends the options, so -song.kvp is read as a file name rather than as an
    // unknown option.
    ProcessResult r = kolvane(folder, "export -- -song.kvp out.mid");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(noteOns(readBytes("out.mid")), 2);
    EXPECT_EQ(testing::permissionsOf("out.mid"), 0600u);

    r = kolvane(folder, "export --help");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: kolvane export SONG.kvp OUT.mid", 0), 0u);
}

// The output is never the song read, under any name, nor an existing file of another kind
// unless --force says so; "-" is standard output.
TEST(ExportCommand, NeverWritesOverItsSongOrAFileOfAnotherKind) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(twoStepSong(), "rock.kvp"), FileOutcome::Written);
    const Bytes song = readBytes("rock.kvp");
    const Bytes table(1356, 0x41);
    writeBytes("gm.kbr", table);
    // Neither link can be told from the song by its name: the symbolic link points at rock.kvp and
    // the hard link is a second name for the same file, so the command has to compare the files
    // themselves.
    ASSERT_EQ(symlink("rock.kvp", "link.mid"), 0);
    ASSERT_EQ(link("rock.kvp", "hard.mid"), 0);
    // The row with --force shows that the option does not lift the refusal to write over the song
    // being read; further down it does lift the one for a file of another kind.
    struct Case {
        const char* args;
        const char* says;
    } refused[] = {
        {"export rock.kvp rock.kvp", "cannot write rock.kvp: it is the file read"},
        {"export rock.kvp ./rock.kvp", "it is the same file as rock.kvp"},
        {"export rock.kvp link.mid", "it is the same file as rock.kvp"},
        {"export rock.kvp hard.mid --force", "it is the same file as rock.kvp"},
        {"export rock.kvp gm.kbr", "gm.kbr: it is not a Standard MIDI File"},
    };
    for (const Case& c : refused) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_EQ(readBytes("rock.kvp"), song);
    EXPECT_EQ(readBytes("gm.kbr"), table);

    ProcessResult r = kolvane(folder, "export rock.kvp out.mid");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = kolvane(folder, "export rock.kvp out.mid");  // an older export is replaced
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = kolvane(folder, "export rock.kvp -");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), readBytes("out.mid"));
    r = kolvane(folder, "export rock.kvp gm.kbr --force");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes("gm.kbr"), readBytes("out.mid"));
}

// Runs --init twice: first in an empty folder, where the files come out in a fixed order, then in
// a folder where some names are taken, where it fills the gaps and still exits with 0.
TEST(InitCommand, WritesTheDefaultsAndNeverOverwrites) {
    TemporaryFolder folder;
    ProcessResult r = kolvane(folder, "--init");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote kv.cfg\nwrote kv2.lgo\nwrote bossa.kvp\nwrote breaks.kvp\nwrote funk.kvp\n"
              "wrote rock.kvp\nwrote gm.kbr\nwrote latin.kbr\n");
    const std::string data = KOLVANE_DATA_FOLDER;
    for (const char* name : {"rock.kvp", "latin.kbr"})
        EXPECT_EQ(readBytes(name), readBytes(data + "/" + name)) << name;
    EXPECT_EQ(readBytes("kv.cfg"), readBytes(data + "/kv.cfg"));
    EXPECT_EQ(readBytes("kv2.lgo"), readBytes(data + "/kv2.lgo"));
    EXPECT_EQ(readBytes("kv2.lgo").size(), 4000u);

    SongDocument defaults;
    ASSERT_TRUE(readConfiguration(defaults));
    EXPECT_EQ(defaults.tempo, 120);
    EXPECT_EQ(defaults.quantization, 4);
    EXPECT_EQ(defaults.channel, 10);
    EXPECT_EQ(defaults.introKey, 37);
    EXPECT_EQ(defaults.instruments[0].key, 36);  // row 0 the bass drum
    for (int i = 0; i < kRows; ++i) {
        EXPECT_GE(defaults.instruments[i].key, kFirstMappedKey);
        EXPECT_LE(defaults.instruments[i].key, kLastMappedKey);
        EXPECT_GT(std::strlen(defaults.instruments[i].name), 0u);
        EXPECT_LE(std::strlen(defaults.instruments[i].name), 9u);
    }
    // The loop above wants a name on all kRows rows, so slot 25 lies beyond them and stays
    // unnamed.
    EXPECT_EQ(defaults.instruments[25].name[0], '\0');

    for (const char* name : {"kv.cfg", "bossa.kvp", "breaks.kvp", "funk.kvp", "rock.kvp", "gm.kbr"})
        std::remove(name);
    // Upper-case names have to count as taken too. On a case-sensitive file system a plain look
    // for kv.cfg would miss KV.CFG and write a second file beside it.
    writeBytes("KV.CFG", {1});
    writeBytes("kv2.lgo", {2});
    writeBytes("ROCK.KVP", {3});
    r = kolvane(folder, "--init");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "kv.cfg is already here; left as it is\nkv2.lgo is already here; left as it is\n"
              "wrote bossa.kvp\nwrote breaks.kvp\nwrote funk.kvp\n"
              "rock.kvp is already here; left as it is\nwrote gm.kbr\n"
              "latin.kbr is already here; left as it is\n");
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"KV.CFG", "ROCK.KVP", "bossa.kvp", "breaks.kvp", "funk.kvp",
                                        "gm.kbr", "kv2.lgo", "latin.kbr"}));
    EXPECT_EQ(readBytes("kv2.lgo"), Bytes{2});
    EXPECT_EQ(readBytes("ROCK.KVP"), Bytes{3});
}

// ---- an independent reader ---------------------------------------------------------------

struct ReadBack {
    int type = -1, division = 0, tracks = 0;
    long tempo = -1;
    long end = -1;
    std::vector<std::array<long, 4>> notes;  // tick, channel, key, velocity
    // Counts note-ons with velocity 0, the form of note-off these files use; a true note-off
    // message would add nothing here.
    int offs = 0;
};

// Reads a Standard MIDI File with python3-mido (Debian's), which knows nothing of this program.
ReadBack readWithMido(const TemporaryFolder& folder, const std::string& file) {
    // The script lies beside the temporary folder, not in it, so it does not mix with the files
    // under test. The unnamed stream closes at the end of this statement, which puts the whole
    // script on disk before python3 starts. Delta times are summed into t, so the notes come out
    // at absolute ticks.
    std::ofstream(folder.path.string() + ".py") <<
        R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
print('file', m.type, m.ticks_per_beat, len(m.tracks))
t = 0
for msg in m.tracks[0]:
    t += msg.time
    if msg.type == 'set_tempo': print('tempo', msg.tempo)
    elif msg.type == 'note_on' and msg.velocity > 0: print('on', t, msg.channel, msg.note, msg.velocity)
    elif msg.type == 'note_on': print('off')
    elif msg.type == 'end_of_track': print('end', t)
)";
    ProcessResult r =
        run(folder, "/usr/bin/python3 '" + folder.path.string() + ".py' '" + file + "'");
    std::remove((folder.path.string() + ".py").c_str());
    EXPECT_EQ(r.exitCode, 0) << "python3-mido could not read " << file << ": " << r.err;
    ReadBack back;
    std::istringstream lines(r.out);
    for (std::string word; lines >> word;) {
        if (word == "file") {
            lines >> back.type >> back.division >> back.tracks;
        } else if (word == "tempo") {
            lines >> back.tempo;
        } else if (word == "on") {
            std::array<long, 4> n{};
            lines >> n[0] >> n[1] >> n[2] >> n[3];
            back.notes.push_back(n);
        } else if (word == "off") {
            ++back.offs;
        } else if (word == "end") {
            lines >> back.end;
        }
    }
    return back;
}

// At 120 ticks a beat a pattern of 64 steps lasts 480 ticks, 7.5 a step, so steps 16 and 32 fall
// on ticks 120 and 240. The last note is one 1/16 long and ends at 240 + 30 = 270. mido counts
// channels from 0, so channel 10 reads as 9.
TEST(ExportReadBack, TheWorkedExampleAndTheSixtyFourthsReadBackAsWritten) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    song.instruments[0].key = 36;
    song.instruments[2].key = 38;
    song.patterns[0][0][0] = 127;
    song.patterns[0][0][32] = 127;
    song.patterns[0][2][16] = 90;
    song.songVector[0] = '1';
    song.quantization = 4;
    MidiFileWriter writer;
    ASSERT_EQ(writer.exportSong("example.mid", song), FileOutcome::Written);
    ReadBack back = readWithMido(folder, "example.mid");
    EXPECT_EQ(back.type, 0);
    EXPECT_EQ(back.division, 120);
    EXPECT_EQ(back.tracks, 1);
    EXPECT_EQ(back.tempo, 500000);
    using N = std::array<long, 4>;
    EXPECT_EQ(back.notes, (std::vector<N>{{0, 9, 36, 127}, {120, 9, 38, 90}, {240, 9, 36, 127}}));
    EXPECT_EQ(back.offs, 3);
    EXPECT_EQ(back.end, 270);

    // At 1/64 the half ticks are cut off: step 1 is at 7.5 and lands on 7, step 2 on 15. The
    // second song entry repeats them 480 ticks later, and the last note ends at 495 + 7 = 502. The
    // tempo is cut the same way: 60000000 / 130 gives 461538.
    song.quantization = 16;
    song.tempo = 130;
    std::memset(song.patterns, 0, sizeof song.patterns);
    for (int s : {0, 1, 2}) song.patterns[0][0][s] = 100;
    song.songVector[1] = '1';
    ASSERT_EQ(writer.exportSong("fine.mid", song), FileOutcome::Written);
    back = readWithMido(folder, "fine.mid");
    EXPECT_EQ(back.tempo, 461538);
    ASSERT_EQ(back.notes.size(), 6u);
    const long ticks[] = {0, 7, 15, 480, 487, 495};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.notes[i][0], ticks[i]);
    EXPECT_EQ(back.end, 502);
}

TEST(ExportReadBack, EveryBundledSongExportsItsHitsAtTheirTimes) {
    TemporaryFolder folder;
    const std::string data = KOLVANE_DATA_FOLDER;
    ASSERT_EQ(std::system(("cp '" + data + "/kv.cfg' .").c_str()), 0);
    for (const char* name : {"rock", "funk", "bossa", "breaks"}) {
        std::string kvp = data + "/" + name + ".kvp";
        ProcessResult r = kolvane(folder, "export '" + kvp + "' " + name + ".mid");
        ASSERT_EQ(r.exitCode, 0) << r.err;

        // What the file should hold, worked out from the song at 1/16 (the default kv.cfg).
        SongDocument song = testing::freshDocument();
        ASSERT_EQ(readPatternFile(song, kvp), FileOutcome::Loaded);
        std::vector<std::array<long, 4>> expected;
        int entries = 0;
        // Step s counts in fours for 1/16, which makes 30 * s / 4 whole: step 20 gives tick 150.
        // Rows run inside steps because the comparison also covers the order of notes that share a
        // tick.
        for (; entries < kSongEntries && song.songVector[entries] != '0'; ++entries)
            for (int s = 0; s < kSteps; s += 4)
                for (int row = 0; row < kRows; ++row)
                    if (uint8_t v = song.patterns[song.songVector[entries] - '1'][row][s])
                        expected.push_back(
                            {480L * entries + 30L * s / 4, 9, song.instruments[row].key, v});
        ReadBack back = readWithMido(folder, std::string(name) + ".mid");
        // These floors keep an empty or cut-short song from matching an equally empty expectation.
        EXPECT_GE(entries, 8) << name;
        EXPECT_GE(expected.size(), 100u) << name;
        EXPECT_EQ(back.tempo, 60000000L / song.tempo) << name;
        EXPECT_EQ(back.notes, expected) << name;
        EXPECT_EQ(back.offs, static_cast<int>(expected.size())) << name;
        EXPECT_EQ(back.end, expected.back()[0] + 30) << name;
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Every kind of MIDI device is named in --help and described in --list-midi, from the one
// registry, and neither text needs more than 80 columns.
TEST(DeviceRegistry, HelpAndListingNameEveryKindWithinEightyColumns) {
    TemporaryFolder folder;
    const ProcessResult help = kolvane(folder, "--help");
    const ProcessResult listing = kolvane(folder, "--list-midi");
    ASSERT_EQ(help.exitCode, 0);
    ASSERT_EQ(listing.exitCode, 0);
    for (const MidiDeviceKind& kind : midiDeviceKinds()) {
        EXPECT_NE(help.out.find(deviceUsage(kind)), std::string::npos) << kind.prefix;
        EXPECT_NE(listing.out.find("  " + deviceUsage(kind) + " "), std::string::npos)
            << kind.prefix;
        std::string error;
        // Kinds with noArgument set are asked for with a made-up argument, x, and the others by
        // their bare prefix; both forms have to make a device.
        EXPECT_TRUE(
            makeMidiDevice(kind.noArgument ? std::string(kind.prefix) + ":x" : kind.prefix, error))
            << kind.prefix << ": " << error;
    }
    for (const std::string* text : {&help.out, &listing.out}) {
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
}  // namespace kv
