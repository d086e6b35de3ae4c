/*
 * Saves songs to pattern files and loads them back, checking the result both as raw bytes and as
 * document fields. The tests build a song from a fixture, write it, and then inspect the bytes or
 * load them into a second document that starts out different, so a field the load misses shows up.
 * Damaged or oversized input is made by editing the bytes of a good save. File names are relative,
 * so each test creates its folder object before it touches a file.
 */
#include "files/pattern_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/song_fixtures.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

// Compares the five fields the file stores and nothing else, so the key map, the current pattern
// and the file name need checks of their own. memcmp covers whole arrays, including bytes behind
// the NUL of a name, which a string comparison would miss.
void expectSameSong(const SongDocument& a, const SongDocument& b) {
    EXPECT_EQ(a.tempo, b.tempo);
    EXPECT_EQ(0, std::memcmp(a.patternNames, b.patternNames, sizeof a.patternNames));
    EXPECT_EQ(0, std::memcmp(a.patterns, b.patterns, sizeof a.patterns));
    EXPECT_EQ(0, std::memcmp(a.instruments, b.instruments, sizeof a.instruments));
    EXPECT_EQ(0, std::memcmp(a.songVector, b.songVector, sizeof a.songVector));
}

TEST(PatternFile, TheFileIsTheFiveFieldsAtTheirOffsets) {
    TemporaryFolder folder;
    SongDocument song = testing::busyDocument();
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    Bytes file = readBytes("song.kvp");
    // Must be an ASSERT: the fixed offsets below would index outside the vector if the file were
    // shorter.
    ASSERT_EQ(file.size(), kPatternFileSize);
    EXPECT_EQ(file[0], 26);
    EXPECT_EQ(file[1], 0);
    // Names take 20 bytes each after the 2-byte tempo, so name 3 starts at 2 + 60 = 62. The 9
    // bytes compared include the NUL.
    EXPECT_EQ(0, std::memcmp(&file[2 + 20 * 3], "Groove D", 9));
    EXPECT_EQ(file[2 + 20 * 7 + 19], 0x0A);
    EXPECT_EQ(Bytes(file.begin() + 162, file.begin() + 165), (Bytes{10, 13, 26}));
    // Patterns start at 2 + 8 * 20 = 162 and take 25 * 64 = 1600 bytes each. This is the last cell
    // of pattern 5, at 9761, where the fixture puts (35 + 72 + 63) % 128 = 42.
    EXPECT_EQ(file[162 + 1600 * 5 + 64 * 24 + 63], song.patterns[5][24][63]);
    EXPECT_EQ(0, std::memcmp(&file[12962 + 12 * 25], "Inst25", 7));
    // An instrument is a 10-byte name and a 16-bit key, low byte first, so -2 (0xFFFE) is stored
    // as FE FF.
    EXPECT_EQ(file[12962 + 12 * 25 + 10], 0xFE);  // key -2
    EXPECT_EQ(file[12962 + 12 * 25 + 11], 0xFF);
    // 26 instruments of 12 bytes end at 12962 + 312 = 13274, where the 30 song entries begin.
    EXPECT_EQ(0, std::memcmp(&file[13274], "123456781122334455667788123450", 30));
    EXPECT_STREQ(song.file.currentFileName, "<NONAME>");  // naming the file is the caller's
}

TEST(PatternFile, AFreshDocumentStartsWithItsTempoAndTheFirstName) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(testing::freshDocument(), "new.kvp"), FileOutcome::Written);
    Bytes file = readBytes("new.kvp");
    // Tempo 120 is 0x0078, low byte first.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12),
              (Bytes{0x78, 0x00, 'P', 'a', 't', 't', 'e', 'r', 'n', ' ', '1', 0x00}));
}

TEST(PatternFile, LoadingGivesBackEverythingSavedAndLeavesTheSettingsAlone) {
    TemporaryFolder folder;
    SongDocument saved = testing::busyDocument();
    ASSERT_EQ(writePatternFile(saved, "song.kvp"), FileOutcome::Written);
    SongDocument loaded = testing::freshDocument();
    // Not 0, so that the reset to 0 after the load is visible.
    loaded.currentPattern = 5;
    loaded.quantization = 8;
    loaded.channel = 3;
    loaded.introKey = 44;
    loaded.loudness = 60;
    ASSERT_EQ(readPatternFile(loaded, "song.kvp"), FileOutcome::Loaded);
    expectSameSong(loaded, saved);
    // The file has no key map. The two fixtures assign different keys, so this matches only if the
    // load rebuilds the map from the loaded instruments.
    EXPECT_EQ(0, std::memcmp(loaded.keyRow, saved.keyRow, sizeof saved.keyRow));
    EXPECT_EQ(loaded.currentPattern, 0);
    EXPECT_EQ(loaded.quantization, 8);
    EXPECT_EQ(loaded.channel, 3);
    EXPECT_EQ(loaded.introKey, 44);
    EXPECT_EQ(loaded.loudness, 60);
    EXPECT_STREQ(loaded.file.currentFileName, "<NONAME>");  // naming the file is the caller's
    ASSERT_EQ(writePatternFile(loaded, "again.kvp"), FileOutcome::Written);
    EXPECT_EQ(readBytes("again.kvp"), readBytes("song.kvp"));
}

TEST(PatternFile, AShortFileChangesOnlyWhatItReachesAndTheLoadGoesOn) {
    TemporaryFolder folder;
    SongDocument other = testing::busyDocument();
    ASSERT_EQ(writePatternFile(other, "full.kvp"), FileOutcome::Written);
    Bytes head = readBytes("full.kvp");
    // 162 bytes end exactly behind the last pattern name, so tempo and names are complete and no
    // pattern byte is present.
    head.resize(162);
    writeBytes("short.kvp", head);

    SongDocument song = testing::freshDocument();
    const SongDocument before = song;
    song.currentPattern = 4;
    std::memset(song.keyRow, 0, sizeof song.keyRow);  // stale, so the rebuild shows
    ASSERT_EQ(readPatternFile(song, "short.kvp"), FileOutcome::Loaded);
    EXPECT_EQ(song.tempo, 26);
    EXPECT_EQ(0, std::memcmp(song.patternNames, other.patternNames, sizeof song.patternNames));
    EXPECT_EQ(0, std::memcmp(song.patterns, before.patterns, sizeof song.patterns));
    EXPECT_EQ(0, std::memcmp(song.instruments, before.instruments, sizeof song.instruments));
    EXPECT_EQ(0, std::memcmp(song.songVector, before.songVector, sizeof song.songVector));
    EXPECT_EQ(0, std::memcmp(song.keyRow, before.keyRow, sizeof song.keyRow));
    EXPECT_EQ(song.currentPattern, 0);
}

TEST(PatternFile, BytesBehindTheLayoutAreIgnoredAndASaveCutsThemOff) {
    TemporaryFolder folder;
    SongDocument saved = testing::busyDocument();
    ASSERT_EQ(writePatternFile(saved, "song.kvp"), FileOutcome::Written);
    Bytes longer = readBytes("song.kvp");
    longer.insert(longer.end(), 500, 0x39);
    writeBytes("long.kvp", longer);
    SongDocument loaded = testing::freshDocument();
    ASSERT_EQ(readPatternFile(loaded, "long.kvp"), FileOutcome::Loaded);
    expectSameSong(loaded, saved);
    // Saves over the longer file: without truncation the 500 extra bytes would remain and the size
    // would be too large.
    ASSERT_EQ(writePatternFile(loaded, "long.kvp"), FileOutcome::Written);
    EXPECT_EQ(readBytes("long.kvp").size(), kPatternFileSize);
}

TEST(PatternFile, AMissingFileChangesNothing) {
    TemporaryFolder folder;
    SongDocument song = testing::busyDocument();
    // A successful load sets this to 0, so 3 surviving shows that the failed one stopped before
    // the reset.
    song.currentPattern = 3;
    song.file.setCurrentFileName("mine.kvp");
    const SongDocument before = song;
    EXPECT_EQ(readPatternFile(song, "absent.kvp"), FileOutcome::NotFound);
    expectSameSong(song, before);
    EXPECT_EQ(song.currentPattern, 3);
    EXPECT_STREQ(song.file.currentFileName, "mine.kvp");
    EXPECT_TRUE(folder.names().empty());
}

TEST(PatternFile, AFailedSaveKeepsTheOldFileAndTheCurrentName) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    Bytes old = readBytes("song.kvp");
    FileOutcome outcome;
    {
        // The limit lies below the 13304 bytes of a full file, so a save can start but not finish.
        // It ends with this block.
        testing::FileSizeLimit full(4096);
        outcome = writePatternFile(testing::busyDocument(), "other.kvp");
        EXPECT_EQ(writePatternFile(testing::busyDocument(), "song.kvp"), FileOutcome::WriteFailed);
    }
    EXPECT_EQ(outcome, FileOutcome::WriteFailed);
    EXPECT_EQ(readBytes("song.kvp"), old);
    EXPECT_STREQ(song.file.currentFileName, "<NONAME>");
    // Neither a partial other.kvp nor any temporary file may stay behind.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"song.kvp"});
}

}  // namespace
}  // namespace kv
