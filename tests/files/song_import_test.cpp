// Notes to song: the grid, the tempo, the meter, the rows keys find, the patterns bars share,
// and the limits of a song, on small hand-made files.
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
Bytes drumFile(uint16_t division, std::vector<Hit> hits, const Events& conductor = Events()) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.tick < b.tick; });
    Events notes;
    uint32_t now = 0;
    for (const Hit& h : hits) {
        const uint8_t on = static_cast<uint8_t>(0x90 + h.channel - 1);
        notes.at(h.tick - now, {on, h.key, h.velocity}).at(0, {h.key, 0});
        now = h.tick;
    }
    Events head = conductor;
    return smf::file(1, division, {smf::track(head.end()), smf::track(notes.end())});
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

// The cells set in a bar of the song, as (row, step, velocity).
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
        int bar, step;  // bar from 0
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
        ImportResult r =
            import(drumFile(c.division, {{c.tick, 36, static_cast<uint8_t>(velocity)}}), song);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.report.songEntries, c.bar + 1) << c.division << " " << c.tick;
        EXPECT_EQ(hitsOfBar(song, c.bar), (std::vector<std::array<int, 3>>{{1, c.step, velocity}}))
            << c.division << " " << c.tick;
    }
}

TEST(SongImport, ChannelTenElseTheChannelWithTheMostNotes) {
    struct Case {
        std::vector<uint8_t> channels;  // one note on each
        int option;
        int imported;  // 0: an error
        const char* says;
    } cases[] = {
        {{3, 10, 3}, 0, 10, ""},
        {{3, 5, 3}, 0, 3, "channel 10 has no notes; importing channel 3, which has the most (2)"},
        {{5, 3}, 0, 3, "importing channel 3"},  // a tie goes to the lower channel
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
        if (c.imported) {
            EXPECT_EQ(r.report.channel, c.imported);
            EXPECT_EQ(noticed(r.report, *c.says ? c.says : "channel"), *c.says != '\0')
                << all(r.report);
        } else {
            EXPECT_EQ(r.error, c.says);
        }
    }
}

TEST(SongImport, TempoFromTheFirstTempoEventRounded) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> tempos;  // delta, microseconds
        int option;
        int tempo;
        const char* says;
    } cases[] = {
        {{}, 0, 120, "the file sets no tempo: the song plays at 120 BPM"},
        {{{0, 500000}}, 0, 120, ""},
        {{{0, 461538}}, 0, 130, ""},  // what the export writes for 130
        {{{0, 631579}}, 0, 95, ""},   // 94.99...
        {{{0, 500000}, {768, 428571}, {0, 428571}, {384, 600000}},
         0,
         120,
         "the tempo changes later in the file (140 BPM in bar 3, 100 BPM in bar 4)"},
        {{{0, 500000}}, 90, 90, ""},
        {{{0, 6000000}}, 0, 20, "the file's tempo of 10 BPM is outside 20..999"},
    };
    for (const Case& c : cases) {
        Events conductor;
        for (auto [delta, micros] : c.tempos) conductor.tempo(delta, micros);
        SongDocument song = table();
        ImportOptions options;
        options.tempo = c.option;
        ImportResult r = import(drumFile(96, {{0, 36}}, conductor), song, options);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(song.tempo, c.tempo) << c.says;
        EXPECT_EQ(r.report.notices.empty(), !*c.says) << c.says;
        EXPECT_TRUE(!*c.says || noticed(r.report, c.says)) << all(r.report);
    }
}

TEST(SongImport, OtherMetersAreCutIntoBarsOfFourFourWithAWarning) {
    // Four bars of 3/4 with an accent on each downbeat: twelve quarter notes, three 4/4 bars.
    std::vector<Hit> hits;
    for (uint32_t q = 0; q < 12; ++q)
        hits.push_back({q * 96, 42, static_cast<uint8_t>(q % 3 ? 60 : 127)});
    SongDocument song = table();
    ImportResult r = import(drumFile(96, hits, Events().meter(0, 3, 2)), song);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(noticed(r.report, "the file is in 3/4; it is cut into bars of 4/4"))
        << all(r.report);
    EXPECT_EQ(songVector(song).substr(0, 4), "1230");
    EXPECT_EQ(hitsOfBar(song, 1), (std::vector<std::array<int, 3>>{
                                      {7, 0, 60}, {7, 16, 60}, {7, 32, 127}, {7, 48, 60}}));

    // A change of meter later on is named with its bar.
    song = table();
    r = import(drumFile(480, {{0, 36}, {4 * 480, 36}}, Events().meter(0, 4, 2).meter(1920, 7, 3)),
               song);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(noticed(r.report, "the file changes to 7/8 from bar 2;")) << all(r.report);
    song = table();
    r = import(drumFile(480, {{0, 36}}, Events().meter(0, 4, 2)), song);
    EXPECT_FALSE(noticed(r.report, "bars of 4/4")) << all(r.report);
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

TEST(SongImport, SameBarsSharePatternsUpToEightAndThirtyEntries) {
    // Bars A B A C: three patterns, named after the bar each first appears in.
    SongDocument song = table();
    ImportResult r = import(drumFile(96, {{0, 36}, {384, 38}, {768, 36}, {1152 + 96, 36}}), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(songVector(song).substr(0, 5), "12130");
    EXPECT_EQ(r.report.patterns, 3);
    EXPECT_STREQ(song.patternNames[0], "Bar 1");
    EXPECT_STREQ(song.patternNames[1], "Bar 2");
    EXPECT_STREQ(song.patternNames[2], "Bar 4");
    EXPECT_STREQ(song.patternNames[3], "Pattern 4");

    // Ten bars, each different: the ninth would need a ninth pattern, so the song ends.
    std::vector<Hit> hits;
    for (uint32_t bar = 0; bar < 10; ++bar) hits.push_back({bar * 384 + bar * 6, 36});
    song = table();
    r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(songVector(song).substr(0, 9), "123456780");
    EXPECT_EQ(r.report.droppedBeyondSong, 2);
    EXPECT_TRUE(noticed(r.report,
                        "bar 9 would be a 9th distinct pattern: the song ends after bar 8 (--bars "
                        "9-... imports from there)"));

    // Thirty-two bars of two patterns: thirty entries.
    hits.clear();
    for (uint32_t bar = 0; bar < 32; ++bar)
        hits.push_back({bar * 384, static_cast<uint8_t>(36 + bar % 2)});
    song = table();
    r = import(drumFile(96, hits), song);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(songVector(song), "121212121212121212121212121212");
    EXPECT_EQ(r.report.droppedBeyondSong, 2);
    EXPECT_TRUE(noticed(
        r.report,
        "bars 31-32 do not fit: a song has at most 30 entries (--bars 31-32 imports them)"));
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
        "at 120 BPM");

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
}

}  // namespace
}  // namespace kv
