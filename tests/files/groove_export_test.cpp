// The export of a song that plays other than the original's straight 4/4 bar, read back by
// python3-mido (Debian's), which knows nothing of this program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/midi_file_writer.h"
#include "files/song_fixtures.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

struct Reading {
    int division = 0;
    std::vector<std::vector<long>> meters;  // tick, numerator, denominator
    std::vector<std::vector<long>> notes;   // tick, key (note-ons with a velocity)
    std::vector<std::vector<long>> offs;    // tick, key
    std::string text;                       // what mido printed
};

Reading readWithMido(const TemporaryFolder& folder, const std::string& file) {
    const std::string script = folder.path.string() + "/read.py";
    std::ofstream(script) << R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
print('division', m.ticks_per_beat)
t = 0
for msg in m.tracks[0]:
    t += msg.time
    if msg.type == 'time_signature': print('meter', t, msg.numerator, msg.denominator)
    elif msg.type == 'note_on' and msg.velocity > 0: print('on', t, msg.note)
    elif msg.type == 'note_on': print('off', t, msg.note)
)";
    const ProcessResult r = run(folder, "/usr/bin/python3 '" + script + "' '" + file + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Reading reading;
    reading.text = r.out;
    std::istringstream lines(r.out);
    for (std::string word; lines >> word;) {
        if (word == "division") {
            lines >> reading.division;
        } else if (word == "meter") {
            std::vector<long> m(3);
            lines >> m[0] >> m[1] >> m[2];
            reading.meters.push_back(m);
        } else {
            std::vector<long> n(2);
            lines >> n[0] >> n[1];
            (word == "on" ? reading.notes : reading.offs).push_back(n);
        }
    }
    return reading;
}

// Pattern 1 a swung 4/4 bar, pattern 2 a swung 7/8 bar, pattern 3 a swung triplet 3/4 bar; a hit on
// each 1/16 of row 0 (key 36), and of row 1 (key 38) on pattern 3's 1/48 cells.
SongDocument grooveSong() {
    SongDocument song = testing::freshDocument();
    song.quantization = 4;
    song.tempo = 97;
    song.channel = 10;
    song.instruments[0].key = 36;
    song.instruments[1].key = 38;
    song.groove[0].swing = 66;
    song.groove[1].swing = 66;
    song.groove[1].length = 56;
    song.groove[2].grid = PatternGrid::Triplet;
    song.groove[2].length = 36;
    song.groove[2].swing = 66;
    for (int p = 0; p < 2; ++p)
        for (int cell = 0; cell < kSteps; cell += 4) song.patterns[p][0][cell] = 100;
    for (int cell = 0; cell < 36; cell += 3) song.patterns[2][1][cell] = 90;
    std::memcpy(song.songVector, "12321", 5);
    return song;
}

TEST(GrooveExport, SwungOddAndTripletBarsReadBackAtTheirTicksAndMeters) {
    TemporaryFolder folder;
    const SongDocument song = grooveSong();
    MidiFileWriter writer;
    ASSERT_EQ(writer.exportSong("groove.mid", song), FileOutcome::Written);
    const Reading back = readWithMido(folder, "groove.mid");
    EXPECT_EQ(back.division, 1920);

    // Bars: 4/4 (7,680 ticks), 7/8 (6,720), 3/4 of triplet cells (5,760), 7/8, 4/4.
    const long bars[] = {0, 7680, 14400, 20160, 26880};
    const std::vector<std::vector<long>> meters = {
        {0, 4, 4}, {7680, 7, 8}, {14400, 3, 4}, {20160, 7, 8}, {26880, 4, 4}};
    EXPECT_EQ(back.meters, meters);

    std::vector<std::vector<long>> notes;
    for (int bar : {0, 1, 3, 4}) {
        const int sixteenths = bar == 1 || bar == 3 ? 14 : 16;
        for (int k = 0; k < sixteenths; ++k)  // off-beats at 66 % of the 1/8: 633.6 ticks in
            notes.push_back({bars[bar] + k / 2 * 960 + (k % 2 ? 634 : 0), 36});
        if (bar == 1) {
            // Pattern 3: 1/16 steps of three triplet cells, which swing alike.
            for (int k = 0; k < 12; ++k)
                notes.push_back({bars[2] + k / 2 * 960 + (k % 2 ? 634 : 0), 38});
        }
    }
    EXPECT_EQ(back.notes, notes);
    // Each note lasts until the next step's place.
    ASSERT_EQ(back.offs.size(), notes.size());
    EXPECT_EQ(back.offs[0], (std::vector<long>{634, 36}));
    EXPECT_EQ(back.offs[1], (std::vector<long>{960, 36}));
    EXPECT_EQ(back.offs.back(), (std::vector<long>{bars[4] + 7680, 36}));
}

TEST(GrooveExport, OneFortyEighthIsAHundredAndSixtyTicksAndASongOfPlainBarsStaysAtOneTwenty) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    song.quantization = 12;  // 1/48
    song.instruments[0].key = 36;
    song.groove[0].grid = PatternGrid::Triplet;
    song.groove[0].length = 48;
    for (int cell = 0; cell < 48; ++cell) song.patterns[0][0][cell] = 100;
    song.songVector[0] = '1';
    MidiFileWriter writer;
    ASSERT_EQ(writer.exportSong("triplet.mid", song), FileOutcome::Written);
    Reading back = readWithMido(folder, "triplet.mid");
    EXPECT_EQ(back.division, 1920);
    EXPECT_EQ(back.meters, (std::vector<std::vector<long>>{{0, 4, 4}}));
    ASSERT_EQ(back.notes.size(), 48u);
    for (size_t k = 0; k < 48; ++k) EXPECT_EQ(back.notes[k][0], long(k) * 160) << k;

    // The same notes on the original's grid: the original's division and no further meter.
    song.groove[0] = PatternGroove{};
    song.quantization = 16;
    ASSERT_EQ(writer.exportSong("plain.mid", song), FileOutcome::Written);
    back = readWithMido(folder, "plain.mid");
    EXPECT_EQ(back.division, 120);
    EXPECT_EQ(back.meters.size(), 1u);
}

}  // namespace
}  // namespace kv
