/*
 * Checks that saving an instrument table writes the raw 312 bytes of the document's instrument
 * array, and that loading one replaces those slots but leaves the tempo, the patterns and the
 * current file name alone. After a load the tests also look up rows through keyRow, because that
 * map is derived from the keys and would go on naming the old rows if it were not rebuilt. Failed
 * loads and saves must leave the document or the old file as it was.
 */
#include "files/instrument_table.h"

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

TEST(InstrumentTable, SavingAndLoadingGivesBackAllSlotsAndTheKeyMapFollows) {
    TemporaryFolder folder;
    SongDocument saved = testing::busyDocument();
    // Two rows share key 38, so the map has to choose between them: the higher row, 7, is expected
    // below.
    saved.instruments[3].key = 38;
    saved.instruments[7].key = 38;
    ASSERT_EQ(writeInstrumentTable(saved, "kit.kbr"), FileOutcome::Written);
    Bytes file = readBytes("kit.kbr");
    ASSERT_EQ(file.size(), 312u);
    EXPECT_EQ(0, std::memcmp(file.data(), saved.instruments, 312));

    SongDocument song = testing::freshDocument();
    song.tempo = 133;
    song.patterns[2][4][8] = 99;
    song.file.setCurrentFileName("mine.kvp");
    ASSERT_EQ(readInstrumentTable(song, "kit.kbr"), FileOutcome::Loaded);
    EXPECT_EQ(0, std::memcmp(song.instruments, saved.instruments, sizeof song.instruments));
    EXPECT_EQ(song.keyRow[38 - kFirstMappedKey], 7);
    EXPECT_EQ(song.keyRow[90 - kFirstMappedKey], 0);
    EXPECT_EQ(song.keyRow[35 - kFirstMappedKey], kNoRow);  // the fresh rows' keys are gone
    EXPECT_EQ(song.tempo, 133);
    EXPECT_EQ(song.patterns[2][4][8], 99);
    EXPECT_STREQ(song.file.currentFileName, "mine.kvp");
}

TEST(InstrumentTable, AShortFileFillsTheSlotsItReachesAndALongerOneIsCutOnSave) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    Bytes head(12, 0);
    // A slot takes 12 bytes: ten for the name, then the key as a little-endian 16-bit number, here
    // 0x0028 = 40.
    std::memcpy(head.data(), "Kick\0\0\0\0\0\0\x28\x00", 12);  // slot 0: key 40
    head.push_back(0x41);                                      // one byte of slot 1
    writeBytes("short.kbr", head);
    ASSERT_EQ(readInstrumentTable(song, "short.kbr"), FileOutcome::Loaded);
    EXPECT_STREQ(song.instruments[0].name, "Kick");
    EXPECT_EQ(song.instruments[1].name[0], 'A');
    // The file reached just the first letter of slot 1, so the rest of its old name, Row1, is
    // still there.
    EXPECT_STREQ(song.instruments[1].name + 1, "ow1");
    EXPECT_EQ(song.keyRow[40 - kFirstMappedKey], 5);       // shared with row 5, the higher row
    EXPECT_EQ(song.keyRow[35 - kFirstMappedKey], kNoRow);  // row 0's old key

    writeBytes("kit.kbr", Bytes(1000, 0x33));
    ASSERT_EQ(writeInstrumentTable(song, "kit.kbr"), FileOutcome::Written);
    EXPECT_EQ(readBytes("kit.kbr").size(), 312u);
}

TEST(InstrumentTable, AMissingFileChangesNothingAndAFailedSaveKeepsTheOldFile) {
    TemporaryFolder folder;
    SongDocument song = testing::freshDocument();
    const SongDocument before = song;
    EXPECT_EQ(readInstrumentTable(song, "absent.kbr"), FileOutcome::NotFound);
    EXPECT_EQ(0, std::memcmp(song.instruments, before.instruments, sizeof song.instruments));

    ASSERT_EQ(writeInstrumentTable(song, "kit.kbr"), FileOutcome::Written);
    Bytes old = readBytes("kit.kbr");
    {
        // The table's 312 bytes do not fit under 100. The block ends the limit before the file is
        // read back.
        testing::FileSizeLimit full(100);
        EXPECT_EQ(writeInstrumentTable(testing::busyDocument(), "kit.kbr"),
                  FileOutcome::WriteFailed);
    }
    EXPECT_EQ(readBytes("kit.kbr"), old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kit.kbr"});
}

}  // namespace
}  // namespace kv
