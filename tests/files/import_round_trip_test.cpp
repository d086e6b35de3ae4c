// Export then import gives the song back: the demo songs and random songs, written by the
// export and read by the import, compared as they sound.
#include <gtest/gtest.h>

#include <random>

#include "files/midi_file_reader.h"
#include "files/midi_file_writer.h"
#include "files/pattern_file.h"
#include "files/song_as_heard.h"
#include "files/song_fixtures.h"
#include "files/song_import.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

// Exports the song, imports the file with the song's own rows as the table.
ImportResult roundTrip(const SongDocument& song, int quantization, SongDocument& imported) {
    SongDocument exported = song;
    exported.quantization = static_cast<int16_t>(quantization);
    MidiFileWriter writer;
    EXPECT_EQ(writer.exportSong("song.mid", exported), FileOutcome::Written);
    MidiReadResult file = readMidiFile("song.mid");
    EXPECT_TRUE(file.ok) << file.error;
    imported = testing::freshDocument();
    std::memcpy(imported.instruments, song.instruments, sizeof imported.instruments);
    // From bar 1, as a song may begin with bars that are silent.
    ImportOptions fromTheFirstBar;
    fromTheFirstBar.firstBar = 1;
    return importSong(file.contents, fromTheFirstBar, imported);
}

TEST(ImportRoundTrip, TheDemoSongsComeBack) {
    TemporaryFolder folder;
    for (const char* name : {"bossa", "breaks", "funk", "rock"}) {
        SongDocument song = testing::freshDocument();
        ASSERT_EQ(readPatternFile(song, std::string(KOLVANE_DATA_FOLDER) + "/" + name + ".kvp"),
                  FileOutcome::Loaded);
        SongDocument imported;
        ImportResult r = roundTrip(song, 16, imported);
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(r.report.notesPlaced, r.report.notesRead) << name;
        EXPECT_TRUE(r.report.notices.empty()) << name << ": " << r.report.notices[0];
        testing::expectImportedAsHeard(imported, testing::songAsHeard(song, 16), name);
    }
}

// A song of up to 8 patterns and 30 entries with hits anywhere, on rows with any keys (some
// shared, some that cannot be played), at any tempo the tempo command allows.
SongDocument randomSong(std::mt19937& random) {
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    SongDocument song = testing::freshDocument();
    song.tempo = static_cast<int16_t>(20 + below(980));
    for (int r = 0; r < kRows; ++r) {
        int choice = below(20);
        song.instruments[r].key =
            static_cast<int16_t>(choice == 0   ? -1 - below(5)
                                 : choice == 1 ? 128 + below(100)
                                 : choice == 2 ? song.instruments[below(kRows)].key
                                               : below(128));
    }
    song.rebuildKeyRowMap();
    const int density = 1 + below(30);
    for (int p = 0; p < kPatterns; ++p) {
        const bool empty = below(6) == 0;
        for (int r = 0; r < kRows; ++r)
            for (int s = 0; s < kSteps; ++s)
                if (!empty && below(100) < density)
                    song.patterns[p][r][s] = static_cast<uint8_t>(1 + below(127));
    }
    const int entries = 1 + below(kSongEntries);
    for (int e = 0; e < entries; ++e)
        song.songVector[e] = static_cast<char>('1' + below(kPatterns));
    return song;
}

TEST(ImportRoundTrip, TwoHundredRandomSongsComeBack) {
    TemporaryFolder folder;
    std::mt19937 random(17);
    const int quantizations[] = {2, 4, 8, 16};
    int silent = 0;
    for (int i = 0; i < 200; ++i) {
        SongDocument song = randomSong(random);
        const int quantization = quantizations[i % 4];
        SongDocument imported;
        ImportResult r = roundTrip(song, quantization, imported);
        testing::SongAsHeard heard = testing::songAsHeard(song, quantization);
        const std::string what =
            "song " + std::to_string(i) + " at 1/" + std::to_string(4 * quantization);
        if (heard.bars.empty()) {
            // Nothing sounds, so the file holds no notes.
            ++silent;
            EXPECT_FALSE(r.ok) << what;
            EXPECT_EQ(r.error, "the file holds no notes") << what;
            continue;
        }
        ASSERT_TRUE(r.ok) << what << ": " << r.error;
        EXPECT_EQ(r.report.droppedNoRow + r.report.droppedBeyondSong + r.report.droppedOutsideBars,
                  0)
            << what;
        testing::expectImportedAsHeard(imported, heard, what);
    }
    EXPECT_LT(silent, 20);  // the cases are songs, not mostly silence
}

// Patterns of their own lengths come back as bars of their meters, each the same length: the
// export writes a time signature for each bar that is not 4/4, the import reads its bars by them.
TEST(ImportRoundTrip, PatternsOfTheirOwnLengthsComeBack) {
    TemporaryFolder folder;
    std::mt19937 random(29);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0; i < 50; ++i) {
        SongDocument song = testing::freshDocument();
        for (int p = 0; p < kPatterns; ++p) {
            song.groove[p].length = static_cast<uint8_t>(1 + below(kSteps));
            // The first cell of each bar has a hit, so no bar is silent.
            song.patterns[p][below(kRows)][0] = static_cast<uint8_t>(1 + below(127));
            for (int hit = below(20); hit > 0; --hit)
                song.patterns[p][below(kRows)][below(song.groove[p].length)] =
                    static_cast<uint8_t>(1 + below(127));
        }
        const int entries = 1 + below(kSongEntries);
        for (int e = 0; e < entries; ++e)
            song.songVector[e] = static_cast<char>('1' + below(kPatterns));
        SongDocument imported;
        ImportResult r = roundTrip(song, 16, imported);
        const std::string what = "song " + std::to_string(i);
        ASSERT_TRUE(r.ok) << what << ": " << r.error;
        EXPECT_EQ(r.report.songEntries, entries) << what;
        for (int e = 0; e < entries; ++e) {
            const int ps = song.songVector[e] - '1', pi = imported.songVector[e] - '1';
            ASSERT_GE(pi, 0) << what << " entry " << e;
            EXPECT_EQ(imported.groove[pi].length, song.groove[ps].length) << what << " entry " << e;
            for (int row = 0; row < kRows; ++row)
                for (int cell = 0; cell < song.groove[ps].length; ++cell)
                    ASSERT_EQ(imported.patterns[pi][row][cell], song.patterns[ps][row][cell])
                        << what << " entry " << e << " row " << row << " cell " << cell;
        }
    }
}

}  // namespace
}  // namespace kv
