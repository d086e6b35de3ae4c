// Notes to song: the grid, the tempo, the file's own bars, the rows keys find, the patterns bars
// share, and the limits of a song, on small hand-made files.
#include "files/song_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "files/midi_bytes.h"
#include "files/song_fixtures.h"

namespace kv {
namespace {

namespace smf = testing::smf;
using smf::Bytes;
using smf::Events;

struct Hit {
    uint32_t tick;
    uint8_t key;
    uint8_t velocity = 100;
    uint8_t channel = 10;
};

// A format-1 file: a conductor track with the given meta events, then the hits (in any
// order) as note-ons under running status, each followed by its note-off.
Bytes drumFile(uint16_t division, std::vector<Hit> hits, const Events& conductor = Events(),
               int drumTracks = 1) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.tick < b.tick; });
    // With several drum tracks, the hits are dealt out to them in turn.
    std::vector<Bytes> tracks;
    Events head = conductor;
    tracks.push_back(smf::track(head.end()));
    for (int t = 0; t < drumTracks; ++t) {
        Events notes;
        uint32_t now = 0;
        for (size_t i = static_cast<size_t>(t); i < hits.size();
             i += static_cast<size_t>(drumTracks)) {
            const Hit& h = hits[i];
            const uint8_t on = static_cast<uint8_t>(0x90 + h.channel - 1);
            notes.at(h.tick - now, {on, h.key, h.velocity}).at(0, {h.key, 0});
            now = h.tick;
        }
        tracks.push_back(smf::track(notes.end()));
    }
    return smf::file(1, division, tracks);
}

ImportResult import(const Bytes& bytes, SongDocument& song, ImportOptions options = {}) {
    MidiReadResult file = parseMidiFile(bytes.data(), bytes.size());
    EXPECT_TRUE(file.ok) << file.error;
    return importSong(file.contents, options, song);
}

// The rows of the fixture play keys 35..59, row r key 35 + r.
SongDocument table() {
    return testing::freshDocument();
}

std::string songVector(const SongDocument& song) {
    return std::string(song.songVector, song.songVector + kSongEntries);
}

// The cells set in an entry of the song, as (row, step, velocity).
std::vector<std::array<int, 3>> hitsOfBar(const SongDocument& song, int bar) {
    std::vector<std::array<int, 3>> hits;
    const int p = song.songVector[bar] - '1';
    for (int r = 0; r < kRows; ++r)
        for (int s = 0; s < kSteps; ++s)
            if (song.patterns[p][r][s]) hits.push_back({r, s, song.patterns[p][r][s]});
    return hits;
}

std::string all(const ImportReport& report) {
    std::string text;
    for (const std::string& n : report.notices) text += n + "\n";
    return text;
}

bool noticed(const ImportReport& report, const std::string& text) {
    return std::any_of(report.notices.begin(), report.notices.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

TEST(SongImport, EachNoteGoesToItsNearestStepHalfwayToTheLater) {
    struct Case {
        uint16_t division;
        uint32_t tick;
        int bar, step;  // bar of the file from 0
    } cases[] = {
        {96, 0, 0, 0},      {96, 6, 0, 1},     {96, 2, 0, 0},     {96, 3, 0, 1},  // halfway
        {96, 382, 1, 0},    {96, 385, 1, 0},   {480, 33, 0, 1},   {480, 27, 0, 1},
        {480, 44, 0, 1},    {480, 45, 0, 2},   {480, 957, 0, 32}, {960, 1889, 0, 31},
        {960, 1890, 0, 32}, {960, 3839, 1, 0}, {480, 1919, 1, 0}, {120, 7, 0, 1},  // export's 7
    };
    int velocity = 1;
    for (const Case& c : cases) {
        SongDocument song = table();
        ++velocity;
        // A downbeat in bar 1 starts the song there.
        ImportResult r = import(
            drumFile(c.division, {{0, 40}, {c.tick, 36, static_cast<uint8_t>(velocity)}}), song);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.report.songEntries, c.bar + 1) << c.division << " " << c.tick;
        std::vector<std::array<int, 3>> hits = hitsOfBar(song, c.bar);
        std::erase_if(hits, [](const std::array<int, 3>& h) { return h[0] == 5; });
        EXPECT_EQ(hits, (std::vector<std::array<int, 3>>{{1, c.step, velocity}}))
            << c.division << " " << c.tick;
    }
}

TEST(SongImport, TheDrumsOfChannelTenOrOfTheChannelAndTrackNamed) {
    struct Case {
        std::vector<uint8_t> channels;  // one note on each
        int option;
        int imported;  // 0: an error
        const char* says;
    } cases[] = {
        {{3, 10, 3}, 0, 10, ""},
        // A melody is not taken for drums; the error says how to import it all the same.
        {{3, 5, 3},
         0,
         0,
         "no drum notes on channel 10; the busiest channel is 3: --channel 3 "
         "imports it"},
        {{5, 3}, 0, 0, "the busiest channel is 3"},  // a tie goes to the lower channel
        {{3, 10}, 3, 3, ""},
        {{3, 10, 10},
         5,
         0,
         "no notes on channel 5; the notes are on channel 3 (1 note), 10 (2 notes)"},
        {{}, 0, 0, "the file holds no notes"},
    };
    for (const Case& c : cases) {
        std::vector<Hit> hits;
        for (uint8_t channel : c.channels) hits.push_back({0, 36, 100, channel});
        SongDocument song = table();
        ImportOptions options;
        options.channel = c.option;
        ImportResult r = import(drumFile(96, hits), song, options);
        EXPECT_EQ(r.ok, c.imported != 0) << c.says;
        if (c.imported)
            EXPECT_EQ(r.report.channel, c.imported);
        else
            EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }

    // Drums on two tracks are merged, and the summary says so; --track takes one of them.
    std::vector<Hit> hits = {{0, 36}, {96, 38}, {192, 36}, {288, 38}};
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits, Events(), 2), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.report.notesPlaced, 4);
    EXPECT_TRUE(noticed(r.report,
                        "the notes of channel 10 come from tracks 2 and 3, merged into "
                        "one part; --track N takes one track"))
        << all(r.report);
    ImportOptions options;
    options.track = 3;
    song = table();
    r = import(drumFile(96, hits, Events(), 2), song, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.report.notesRead, 2);
    EXPECT_EQ(hitsOfBar(song, 0), (std::vector<std::array<int, 3>>{{3, 16, 100}, {3, 48, 100}}));
    EXPECT_FALSE(noticed(r.report, "merged")) << all(r.report);
    options.track = 1;  // the conductor track
    r = import(drumFile(96, hits, Events(), 2), song, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "track 1 holds no notes; the file has 3 tracks");
}

TEST(SongImport, TheTempoIsTheOneInForceAtTheFirstBarImported) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> tempos;  // delta, microseconds
        int option;
        bool mostUsed;
        int tempo;
        const char* says;
    } cases[] = {
        {{}, 0, false, 120, "the file sets no tempo: the song plays at 120 BPM"},
        {{{0, 500000}}, 0, false, 120, ""},
        {{{0, 461538}}, 0, false, 130, ""},              // what the export writes for 130
        {{{0, 631579}}, 0, false, 95, ""},               // 94.99...
        {{{0, 500000}, {0, 750000}}, 0, false, 80, ""},  // two at tick 0: players use the last
        {{{0, 500000}, {768, 428571}, {0, 428571}, {384, 600000}},
         0,
         false,
         120,
         "the tempo changes later in the file (140 BPM in bar 3, 100 BPM in bar 4); a song has "
         "one tempo: it takes 120 BPM, the tempo of bar 1; most of the bars play at 100 BPM"},
        // Bars 1-2 at 120, bar 3 at 140, bars 4-6 at 100: most of the song is at 100.
        {{{0, 500000}, {768, 428571}, {384, 600000}},
         0,
         true,
         100,
         "most of the bars play at 100 BPM (--tempo most-used takes it)"},
        {{{0, 500000}}, 90, false, 90, ""},
        {{{0, 6000000}}, 0, false, 20, "the file's tempo of 10 BPM is outside 20..999"},
    };
    for (const Case& c : cases) {
        Events conductor;
        for (auto [delta, micros] : c.tempos) conductor.tempo(delta, micros);
        SongDocument song = table();
        ImportOptions options;
        options.tempo = c.option;
        options.mostUsedTempo = c.mostUsed;
        ImportResult r = import(drumFile(96, {{0, 36}, {5 * 384, 36}}, conductor), song, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(song.tempo, c.tempo) << c.says;
        EXPECT_EQ(r.report.notices.empty(), !*c.says) << c.says << "\n" << all(r.report);
        EXPECT_TRUE(!*c.says || noticed(r.report, c.says)) << all(r.report);
    }

    // The tempo of a song that starts late is the file's tempo there.
    Events conductor = Events().tempo(0, 500000).tempo(384 * 4, 600000);
    SongDocument song = table();
    ImportResult r = import(drumFile(96, {{384 * 5, 36}}, conductor), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(song.tempo, 100);
}

TEST(SongImport, BarsFollowTheFilesTimeSignatures) {
    // Four bars of each meter, a hit on every quarter (or, in 12/8, every eighth), the first
    // of each bar loud: the bars are the file's, each a pattern of its own length.
    struct Case {
        int numerator, power;
        uint32_t beatTicks;  // of the hits
        int length;          // steps of the pattern
        PatternGrid grid;
        const char* song;
        int tempo;
        const char* says;
    } cases[] = {
        {3, 2, 96, 48, PatternGrid::Straight, "1111", 120, "bars of 3/4 are patterns of 48 steps"},
        {7, 3, 48, 56, PatternGrid::Straight, "1111", 120, "bars of 7/8 are patterns of 56 steps"},
        {5, 3, 48, 40, PatternGrid::Straight, "1111", 120, "bars of 5/8 are patterns of 40 steps"},
        {12, 3, 48, 48, PatternGrid::Triplet, "1111", 80,
         "the song's beat is one, on the triplet grid, at 80 BPM"},
        {6, 3, 48, 24, PatternGrid::Triplet, "1111", 80, "bars of 6/8 are patterns of 24 triplet"},
        // 5/4 is longer than a pattern: 64 steps and then 16.
        {5, 2, 96, 64, PatternGrid::Straight, "12121212", 120,
         "bars of 5/4 are longer than a pattern: each takes 2 song entries"},
    };
    for (const Case& c : cases) {
        const uint32_t barTicks = 4 * 96 * static_cast<uint32_t>(c.numerator) >> c.power;
        std::vector<Hit> hits;
        for (uint32_t bar = 0; bar < 4; ++bar)
            for (uint32_t t = 0; t < barTicks; t += c.beatTicks)
                hits.push_back({bar * barTicks + t, 42, static_cast<uint8_t>(t ? 60 : 127)});
        SongDocument song = table();
        ImportResult r = import(drumFile(96, hits, Events().meter(0, c.numerator, c.power)), song);
        ASSERT_TRUE(r.ok) << r.error;
        const std::string meter = std::to_string(c.numerator) + "/" + std::to_string(1 << c.power);
        EXPECT_EQ(songVector(song).substr(0, std::strlen(c.song) + 1), std::string(c.song) + "0")
            << meter;
        EXPECT_EQ(song.groove[0].length, c.length) << meter;
        EXPECT_EQ(song.groove[0].grid, c.grid) << meter;
        EXPECT_EQ(song.tempo, c.tempo) << meter;
        EXPECT_TRUE(noticed(r.report, c.says)) << meter << "\n" << all(r.report);
        EXPECT_EQ(r.report.notesPlaced, static_cast<int>(hits.size())) << meter;
        // The downbeat of each bar is the first step of its pattern, and the beats follow.
        const int cellsPerBeat =
            c.grid == PatternGrid::Triplet ? 4 : static_cast<int>(c.beatTicks) / 6;
        EXPECT_EQ(song.patterns[0][7][0], 127) << meter;
        EXPECT_EQ(song.patterns[0][7][cellsPerBeat], 60) << meter;
    }
    // The split bar's second part holds its fifth beat.
    SongDocument song = table();
    std::vector<Hit> hits = {{0, 36}, {4 * 96, 38}};
    ImportResult r = import(drumFile(96, hits, Events().meter(0, 5, 2)), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(song.groove[1].length, 16);
    EXPECT_EQ(song.patterns[1][3][0], 100);
    EXPECT_STREQ(song.patternNames[1], "Bar 1 part 2");

    // One bar of 2/4 among bars of 4/4 moves no later bar line: the groove after it is one
    // pattern, as it is in the file.
    song = table();
    hits.clear();
    for (uint32_t bar = 0; bar < 6; ++bar) {
        const uint32_t start = bar < 2 ? bar * 384 : 2 * 384 + 192 + (bar - 3) * 384;
        if (bar == 2) {
            hits.push_back({2 * 384, 49});
            continue;
        }
        hits.push_back({start, 36});
        hits.push_back({start + 192, 38});
    }
    r = import(drumFile(96, hits, Events().meter(0, 4, 2).meter(768, 2, 2).meter(192, 4, 2)), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(songVector(song).substr(0, 7), "1121110");
    EXPECT_EQ(song.groove[1].length, 32);
    EXPECT_EQ(r.report.notesPlaced, static_cast<int>(hits.size()));
}

TEST(SongImport, KeysFindTheirRowsAndKeysWithoutARowTakeFreeRows) {
    SongDocument song = table();
    song.instruments[3].key = 38;
    song.instruments[7].key = 38;  // shared: the higher row wins
    std::memset(song.instruments[20].name, 0, sizeof song.instruments[20].name);  // an unused slot
    // Key 80 (3 notes) and 70 (1 note) have no row; rows 0 (key 35) and 2 (key 37) have no hits.
    std::vector<Hit> hits = {{0, 38, 90}, {0, 80}, {96, 80}, {192, 80}, {0, 70}, {0, 36}};
    for (int row = 4; row < kRows; ++row)
        if (row != 20) hits.push_back({288, static_cast<uint8_t>(song.instruments[row].key)});
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(song.patterns[0][7][0], 90);
    EXPECT_EQ(song.patterns[0][3][0], 0);
    // The busiest key takes the unused slot first, the next the first row without hits.
    EXPECT_STREQ(song.instruments[20].name, "MuteTrian");
    EXPECT_EQ(song.instruments[20].key, 80);
    EXPECT_EQ(song.patterns[0][20][16], 100);
    EXPECT_STREQ(song.instruments[0].name, "Maracas");
    EXPECT_EQ(song.instruments[0].key, 70);
    EXPECT_EQ(song.keyRow[70 - kFirstMappedKey], 0);
    EXPECT_TRUE(noticed(
        r.report, "key 80 (Mute Triangle) has no row in the table: it takes row 21 as MuteTrian"));
    EXPECT_TRUE(noticed(r.report,
                        "key 70 (Maracas) has no row in the table: it takes row 1 as Maracas, in "
                        "place of Row0, which has no notes here"));
    EXPECT_EQ(r.report.notesPlaced, static_cast<int>(hits.size()));
    EXPECT_EQ(r.report.rowsRenamed, (std::vector<std::string>{"21 MuteTrian", "1 Maracas"}));
    EXPECT_NE(importSummary(r.report).find("; rows renamed: 21 MuteTrian, 1 Maracas"),
              std::string::npos);

    // With every row in use, a key without a row loses its notes, and says so.
    song = table();
    hits.clear();
    for (int key = 35; key <= 59; ++key) hits.push_back({0, static_cast<uint8_t>(key)});
    hits.push_back({0, 99});
    hits.push_back({96, 99});
    r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.report.droppedNoRow, 2);
    EXPECT_EQ(r.report.notesPlaced, 25);
    EXPECT_TRUE(noticed(
        r.report, "key 99 has no row in the table and no row is free: its 2 notes are dropped"));
}

TEST(SongImport, RowsGoToTheKeysThatStayAndNearSoundsFirst) {
    // The fixture's rows play 35..59; the kit's row names stand for what a user's table holds.
    SongDocument song = table();
    std::strcpy(song.instruments[7].name, "ClosedHH");  // key 42
    std::strcpy(song.instruments[4].name, "HandClap");  // key 39
    // Bars 1-30 play 36 and 38; bars 31-32, cut off, play Cabasa (69) and Mute Hi Conga (62),
    // which no row has: they take no row, so the kit's rows stay as they are.
    std::vector<Hit> hits;
    for (uint32_t bar = 0; bar < 32; ++bar) {
        hits.push_back({bar * 384, 36});
        hits.push_back({bar * 384 + 192, 38});
        if (bar >= 30) {
            hits.push_back({bar * 384 + 96, 69});
            hits.push_back({bar * 384 + 288, 62});
        }
    }
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_STREQ(song.instruments[7].name, "ClosedHH");
    EXPECT_STREQ(song.instruments[4].name, "HandClap");
    EXPECT_TRUE(r.report.rowsRenamed.empty()) << all(r.report);
    EXPECT_FALSE(noticed(r.report, "no row in the table")) << all(r.report);

    // Key 35, which no row has here, plays on the row of 36, its near sound, while the song
    // does not use 36; with 36 in the song, it takes a free row instead.
    for (int withKey36 = 0; withKey36 < 2; ++withKey36) {
        song = table();
        song.instruments[0].key = 60;  // now no row has 35
        std::strcpy(song.instruments[0].name, "HiBongo");
        hits = {{0, 35}, {192, 40}};
        if (withKey36) hits.push_back({96, 36});
        r = import(drumFile(96, hits), song);
        ASSERT_TRUE(r.ok) << r.error;
        if (!withKey36) {
            EXPECT_EQ(song.patterns[0][1][0], 100);  // row 2 plays key 36
            EXPECT_TRUE(r.report.rowsRenamed.empty());
            EXPECT_TRUE(noticed(r.report,
                                "key 35 (Acoustic Bass Drum) has no row in the table: "
                                "it plays on row 2, Row1 (key 36 (Bass Drum 1)), a "
                                "near sound the song does not use"))
                << all(r.report);
        } else {
            EXPECT_EQ(song.patterns[0][1][16], 100);
            EXPECT_EQ(song.patterns[0][1][0], 0);
            EXPECT_EQ(r.report.rowsRenamed.size(), 1u) << all(r.report);
        }
    }
}

TEST(SongImport, NearEqualBarsShareAPatternOfTheirMeanVelocities) {
    // Twelve bars of one groove, velocities humanized by up to 5: one pattern, not a song that
    // stops at the ninth bar.
    std::vector<Hit> hits;
    const int wobble[] = {0, 5, -3, 4, -5, 2, 1, -4, 3, -2, 5, -1};
    for (uint32_t bar = 0; bar < 12; ++bar)
        for (uint32_t q = 0; q < 4; ++q)
            hits.push_back({bar * 384 + q * 96, static_cast<uint8_t>(q % 2 ? 38 : 36),
                            static_cast<uint8_t>(100 + wobble[(bar + q) % 12])});
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(songVector(song).substr(0, 13), "1111111111110");
    EXPECT_EQ(r.report.patterns, 1);
    EXPECT_EQ(r.report.notesPlaced, 48);
    // The mean of each cell over the twelve bars.
    for (uint32_t q = 0; q < 4; ++q) {
        int sum = 0;
        for (uint32_t bar = 0; bar < 12; ++bar) sum += 100 + wobble[(bar + q) % 12];
        EXPECT_EQ(song.patterns[0][q % 2 ? 3 : 1][q * 16], (2 * sum + 12) / 24) << q;
    }
    EXPECT_GT(r.report.velocitiesMoved, 0);
    EXPECT_LE(r.report.largestVelocityMove, 6);
    EXPECT_NE(importSummary(r.report).find("velocities moved to their pattern's mean, by "),
              std::string::npos)
        << importSummary(r.report);

    // With no tolerance, each distinct bar is a pattern of its own again.
    ImportOptions exact;
    exact.velocityTolerance = 0;
    song = table();
    r = import(drumFile(96, hits), song, exact);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.report.patterns, 8);
    EXPECT_EQ(r.report.velocitiesMoved, 0);
}

TEST(SongImport, PastEightPatternsBarsRepeatOrPlayTheNearestUntilOneIsTooNew) {
    // Eight patterns, each its own key on the downbeat with a backbeat; then pattern 1 again,
    // then a bar one cell from pattern 2 and one far from all.
    auto bar = [](uint32_t n, uint8_t key, std::vector<uint32_t> extra = {}) {
        std::vector<Hit> hits = {{n * 384, key}, {n * 384 + 192, 38}};
        for (uint32_t step : extra) hits.push_back({n * 384 + step * 6, 42});
        return hits;
    };
    std::vector<Hit> hits;
    for (uint32_t n = 0; n < 8; ++n) {
        auto b = bar(n, static_cast<uint8_t>(45 + n));
        hits.insert(hits.end(), b.begin(), b.end());
    }
    for (auto b : {bar(8, 45), bar(9, 46, {8}), bar(10, 36, {4, 12, 20, 28, 36, 44}), bar(11, 45)})
        hits.insert(hits.end(), b.begin(), b.end());
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(songVector(song).substr(0, 11), "12345678120");
    EXPECT_EQ(r.report.barsNearest, 1);
    EXPECT_EQ(r.report.droppedNearest, 1);  // the hat the nearest pattern lacks
    EXPECT_TRUE(noticed(r.report,
                        "bar 11 would be a 9th distinct pattern (it differs from the "
                        "nearest in 8 cells, more than the 4 --nearest-cells allows): "
                        "the song ends after bar 10 (--bars 11- imports from there)"))
        << all(r.report);
    EXPECT_EQ(r.report.droppedBeyondSong, 10);
    EXPECT_EQ(r.report.notesPlaced + r.report.droppedNearest + r.report.droppedBeyondSong,
              r.report.notesRead);
    // --nearest-cells 0 ends the song at the first new bar instead.
    ImportOptions never;
    never.nearestCells = 0;
    song = table();
    r = import(drumFile(96, hits), song, never);
    EXPECT_EQ(songVector(song).substr(0, 10), "1234567810");
}

TEST(SongImport, HintsNameRangesThatBarsTakesAndImport) {
    // Forty bars, each new: the song ends at bar 9, and no hint about bars 31-40 appears.
    std::vector<Hit> hits;
    for (uint32_t bar = 0; bar < 40; ++bar)
        for (uint32_t k = 0; k < 6; ++k)
            hits.push_back(
                {bar * 384 + k * 6 * (bar % 9 + 1), static_cast<uint8_t>(36 + k + bar % 5)});
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.report.songEntries, 8) << all(r.report);
    EXPECT_TRUE(noticed(r.report, "(--bars 9- imports from there)")) << all(r.report);
    EXPECT_FALSE(noticed(r.report, "do not fit")) << all(r.report);

    // Seventy bars of two patterns: 31-60 fit next, not 31-70.
    hits.clear();
    for (uint32_t bar = 0; bar < 70; ++bar)
        hits.push_back({bar * 384, static_cast<uint8_t>(36 + bar % 2)});
    song = table();
    r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(songVector(song), "121212121212121212121212121212");
    EXPECT_TRUE(noticed(r.report,
                        "bars 31-70 do not fit: a song has at most 30 entries (--bars "
                        "31-60 imports the next of them)"))
        << all(r.report);
    hits.resize(32);
    song = table();
    r = import(drumFile(96, hits), song);
    EXPECT_TRUE(noticed(
        r.report,
        "bars 31-32 do not fit: a song has at most 30 entries (--bars 31-32 imports them)"));

    // Past the bars --bars can name, no hint is given.
    hits = {{0, 36}};
    for (uint32_t bar = 1; bar <= 30; ++bar) hits.push_back({bar * 384, 36});
    ImportOptions late;
    late.firstBar = 99990;
    hits.clear();
    for (uint32_t bar = 99989; bar < 100030; ++bar) hits.push_back({bar * 16, 36});
    song = table();
    r = import(drumFile(4, hits), song, late);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(noticed(r.report, "bars 100020-100030 do not fit: a song has at most 30 entries"))
        << all(r.report);
    EXPECT_FALSE(noticed(r.report, "--bars 100020")) << all(r.report);
}

TEST(SongImport, TheSongStartsWhereTheDrumsStart) {
    // Drums from bar 36 on, after 35 bars of nothing: the song is those bars.
    std::vector<Hit> hits;
    for (uint32_t bar = 35; bar < 45; ++bar) hits.push_back({bar * 384 + 96, 38});
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.report.firstFileBar, 36u);
    EXPECT_EQ(r.report.notesPlaced, 10);
    EXPECT_EQ(songVector(song).substr(0, 11), "11111111110");
    EXPECT_STREQ(song.patternNames[0], "Bar 36");
    EXPECT_NE(importSummary(r.report).find("entry 1 is bar 36 of the file"), std::string::npos);

    // A pickup bar, written as a bar of 1/4 before the 4/4 bars, is the first entry.
    hits = {{0, 42}, {96, 36}, {96 + 192, 38}};
    song = table();
    r = import(drumFile(96, hits, Events().meter(0, 1, 2).meter(96, 4, 2)), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(songVector(song).substr(0, 3), "120");
    EXPECT_EQ(song.groove[0].length, 16);
    EXPECT_EQ(song.patterns[1][1][0], 100);
}

TEST(SongImport, BarsChosenAndTheSummary) {
    // Bar 1: two notes, one 2 ticks late; bar 2: a flam on one step; bar 3: one note.
    std::vector<Hit> hits = {{0, 36}, {32, 38}, {1920, 36, 60}, {1922, 36, 110}, {3840, 40}};
    SongDocument song = table();
    ImportResult r = import(drumFile(480, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(song.patterns[1][1][0], 110);  // the louder of the flam
    EXPECT_EQ(
        importSummary(r.report),
        "5 notes read on channel 10, 4 placed, 1 dropped (1 on a step their row already had); "
        "moved to the grid by 0.8 ms on average, 2.1 ms at most; 3 patterns, 3 song entries "
        "at 120 BPM; entry 1 is bar 1 of the file");

    song = table();
    ImportOptions options;
    options.firstBar = 2;
    options.lastBar = 2;
    r = import(drumFile(480, hits), song, options);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(songVector(song).substr(0, 2), "10");
    EXPECT_STREQ(song.patternNames[0], "Bar 2");
    EXPECT_NE(importSummary(r.report).find(
                  "1 placed, 4 dropped (3 outside the bars chosen, 1 on a step their row"),
              std::string::npos);

    options.firstBar = 5;
    options.lastBar = 0;
    r = import(drumFile(480, hits), song, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no notes on channel 10 in bars 5 and after; its notes lie in bars 1-3");

    // The distance to the grid is measured at the file's tempo, not the song's: 2 ticks of 480
    // at 60 BPM are 4.2 ms, whatever --tempo says.
    options = ImportOptions{};
    options.tempo = 240;
    song = table();
    r = import(drumFile(480, {{2, 36}}, Events().tempo(0, 1000000)), song, options);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.report.largestShiftMs, 4.17, 0.01);
}

}  // namespace
}  // namespace kv
