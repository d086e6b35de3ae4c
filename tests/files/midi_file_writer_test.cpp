/*
 * Exports small songs and compares the resulting MIDI file byte by byte with what is worked out by
 * hand. A test sets up a document with exampleSong, puts hits into its patterns and writes it
 * through exportBytes; noteEvents then checks the frame around the track and returns just the note
 * bytes. Other tests cover tempos, damaged values, songs that cannot be exported and failed
 * writes, where an existing file must survive.
 */
#include "files/midi_file_writer.h"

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

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// The worked example's document: tempo 120, 1/16, channel 10, row 0 key 36, row 2 key 38.
SongDocument exampleSong(const char* songVector = "1") {
    SongDocument song = testing::freshDocument();
    song.tempo = 120;
    song.quantization = 4;
    song.channel = 10;
    song.instruments[0].key = 36;
    song.instruments[2].key = 38;
    // Copies the characters without their terminator; the entries behind them stay as
    // freshDocument left them.
    std::memcpy(song.songVector, songVector, std::strlen(songVector));
    return song;
}

Bytes exportBytes(const SongDocument& song) {
    MidiFileWriter writer;
    EXPECT_EQ(writer.exportSong("out.mid", song), FileOutcome::Written);
    return readBytes("out.mid");
}

// The events after the tempo and before the end of track.
Bytes noteEvents(const Bytes& file) {
    // Before the notes come 37 bytes: 14 of file header, 8 of chunk header, 8 for the time
    // signature and 7 for the tempo. With 4 for the end of track, a file without notes has 41.
    EXPECT_GE(file.size(), 41u);
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), kEndOfTrack);
    uint32_t length = (uint32_t{file[19]} << 16) | (uint32_t{file[20]} << 8) | file[21];
    EXPECT_EQ(file[18], 0);
    EXPECT_EQ(length, file.size() - 22);
    return Bytes(file.begin() + 37, file.end() - 4);
}

TEST(MidiFileWriter, TheWorkedExampleIsSixtyBytes) {
    TemporaryFolder folder;
    SongDocument song = exampleSong();
    song.patterns[0][0][0] = 127;
    song.patterns[0][0][32] = 127;
    song.patterns[0][2][16] = 90;
    // At 120 ticks per quarter note a step is 7.5 ticks, so the hits on steps 0, 16 and 32 fall on
    // ticks 0, 120 and 240. A note lasts one 1/16, 30 ticks (1E), which leaves a delta of 90 (5A)
    // to the next. The status byte 99 stands once; note-offs are note-ons with velocity 0, so
    // running status holds throughout.
    const Bytes expected = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x78, 0x4D,
        0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x26, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x99, 0x24, 0x7F, 0x1E, 0x24, 0x00, 0x5A,
        0x26, 0x5A, 0x1E, 0x26, 0x00, 0x5A, 0x24, 0x7F, 0x1E, 0x24, 0x00, 0x00, 0xFF, 0x2F, 0x00,
    };
    EXPECT_EQ(exportBytes(song), expected);
}

TEST(MidiFileWriter, ASongWithoutHitsIsFortyOneBytesWithNoStatusByte) {
    TemporaryFolder folder;
    Bytes file = exportBytes(exampleSong("1221"));
    ASSERT_EQ(file.size(), 41u);
    EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 22), (Bytes{0, 0, 0, 19}));
    EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), (Bytes{0x07, 0xA1, 0x20}));
    EXPECT_TRUE(noteEvents(file).empty());
}

TEST(MidiFileWriter, NoteEventsFollowTheQuantizationAndRunningStatus) {
    TemporaryFolder folder;
    struct Case {
        const char* what;
        // A hit counts when its step is a multiple of 16 / quantization: at 2 that is every 8th
        // step, so step 4 is left out. At 16 the ticks are k * 7.5 rounded down, 0, 7, 15 and 22,
        // which is why the lengths alternate between 7 and 8.
        int quantization;
        const char* songVector;
        std::vector<std::array<int, 3>> hits;  // pattern, row, step; velocity 100
        Bytes events;
    } cases[] = {
        {"1/8 leaves out hits off its grid",
         2,
         "1",
         {{0, 0, 0}, {0, 0, 4}, {0, 0, 8}},
         {0x00, 0x99, 0x24, 0x64, 0x3C, 0x24, 0x00, 0x00, 0x24, 0x64, 0x3C, 0x24, 0x00}},
        {"1/64 puts steps 0, 1, 2 at ticks 0, 7, 15",
         16,
         "1",
         {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}},
         {0x00, 0x99, 0x24, 0x64, 0x07, 0x24, 0x00, 0x00, 0x24, 0x64, 0x08, 0x24, 0x00, 0x00, 0x24,
          0x64, 0x07, 0x24, 0x00}},
        {"1/64 carries the rest of the bar into the next pattern",
         16,
         "11",
         {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}},
         {0x00, 0x99, 0x24, 0x64, 0x07, 0x24, 0x00, 0x00, 0x24, 0x64,
          0x08, 0x24, 0x00, 0x00, 0x24, 0x64, 0x07, 0x24, 0x00,        // ends at tick 22
          0x83, 0x4A, 0x24, 0x64, 0x07, 0x24, 0x00, 0x00, 0x24, 0x64,  // 458 to tick 480
          0x08, 0x24, 0x00, 0x00, 0x24, 0x64, 0x07, 0x24, 0x00}},
        {"two rows on one step",
         4,
         "1",
         {{0, 2, 4}, {0, 0, 4}},
         {0x1E, 0x99, 0x24, 0x64, 0x00, 0x26, 0x64, 0x1E, 0x24, 0x00, 0x00, 0x26, 0x00}},
        {"1/32, a song vector ended by a non-digit",
         8,
         "21x1",
         {{1, 2, 2}},
         {0x0F, 0x99, 0x26, 0x64, 0x0F, 0x26, 0x00}},
    };
    for (const Case& c : cases) {
        SongDocument song = exampleSong(c.songVector);
        song.quantization = static_cast<int16_t>(c.quantization);
        for (const auto& hit : c.hits) song.patterns[hit[0]][hit[1]][hit[2]] = 100;
        EXPECT_EQ(noteEvents(exportBytes(song)), c.events) << c.what;
    }
}

TEST(MidiFileWriter, ThirtyEntriesExportEveryPatternInOrder) {
    TemporaryFolder folder;
    SongDocument song = exampleSong("121212121212121212121212121212");
    song.patterns[0][0][0] = 100;  // pattern 1: key 36
    song.patterns[1][2][0] = 100;  // pattern 2: key 38
    Bytes events = noteEvents(exportBytes(song));
    // The first note-on has delta 0 and the status byte, every later one delta 450 (83 42).
    ASSERT_EQ(events.size(), 7u + 29u * 7u);
    for (int entry = 1; entry < 30; ++entry) {
        // The fixed stride works because both forms take seven bytes: the first entry has a
        // one-byte delta and a status byte, the later ones a two-byte delta and no status byte.
        size_t at = 7 + (entry - 1) * 7;
        EXPECT_EQ(Bytes(events.begin() + at, events.begin() + at + 2), (Bytes{0x83, 0x42}));
        EXPECT_EQ(events[at + 2], entry % 2 == 0 ? 0x24 : 0x26) << entry;
    }
}

// The value is 60,000,000 / tempo, rounded down: 130 gives 461,538, or 07 0A E2. Zero and negative
// tempos count as 120. Tempo 3 would need 20,000,000, which does not fit in three bytes, so it is
// held at FF FF FF; 4 gives 15,000,000 and just fits.
TEST(MidiFileWriter, TheTempoIsMicrosecondsPerQuarterNoteAndDamagedTemposStayInRange) {
    TemporaryFolder folder;
    struct Case {
        int16_t tempo;
        Bytes bytes;
    } cases[] = {
        {130, {0x07, 0x0A, 0xE2}}, {120, {0x07, 0xA1, 0x20}}, {999, {0x00, 0xEA, 0x9C}},
        {0, {0x07, 0xA1, 0x20}},   {-7, {0x07, 0xA1, 0x20}},  {3, {0xFF, 0xFF, 0xFF}},
        {4, {0xE4, 0xE1, 0xC0}},
    };
    for (const Case& c : cases) {
        SongDocument song = exampleSong();
        song.tempo = c.tempo;
        Bytes file = exportBytes(song);
        EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), c.bytes) << c.tempo;
    }
}

TEST(MidiFileWriter, DamagedCellsKeysAndSettingsNeverPutAStatusByteAmongTheData) {
    TemporaryFolder folder;
    SongDocument song = exampleSong();
    song.instruments[1].key = 200;
    song.instruments[3].key = -1;
    song.patterns[0][0][0] = 200;  // velocity above 127
    song.patterns[0][1][0] = 100;  // row with key 200: left out
    song.patterns[0][3][1] = 100;  // row with key -1: left out
    song.patterns[0][2][1] = 50;
    song.quantization = 5;  // counts as 1/64
    song.channel = 0;       // counts as channel 10
    // Velocity 200 is cut to 127 (7F), since a data byte with its top bit set would read as a
    // status byte. Step 1 starts at tick 7 and ends at 15, as on the 1/64 grid.
    const Bytes expected = {0x00, 0x99, 0x24, 0x7F, 0x07, 0x24, 0x00,
                            0x00, 0x26, 0x32, 0x08, 0x26, 0x00};
    EXPECT_EQ(noteEvents(exportBytes(song)), expected);
    EXPECT_EQ(song.patterns[0][0][0], 200);  // the document keeps its values
}

TEST(MidiFileWriter, AnEmptySongVectorWritesNothing) {
    TemporaryFolder folder;
    writeBytes("old.mid", {1, 2, 3});
    SongDocument song = exampleSong("");
    song.patterns[0][0][0] = 100;
    MidiFileWriter writer;
    // The song is refused before the file is touched: the old one keeps its bytes and the new one
    // is not created.
    EXPECT_EQ(writer.exportSong("old.mid", song), FileOutcome::NoSong);
    EXPECT_EQ(writer.exportSong("new.mid", song), FileOutcome::NoSong);
    EXPECT_EQ(readBytes("old.mid"), (Bytes{1, 2, 3}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.mid"});
}

TEST(MidiFileWriter, AFailedWriteIsReportedAndKeepsTheOldFile) {
    TemporaryFolder folder;
    writeBytes("old.mid", {1, 2, 3});
    SongDocument song = exampleSong("11111111");
    for (int s = 0; s < kSteps; ++s) song.patterns[0][0][s] = 100;
    FileOutcome outcome;
    {
        // The export would be far longer than 64 bytes: eight bars of 16 notes, each note taking
        // at least six.
        testing::FileSizeLimit full(64);
        MidiFileWriter writer;
        outcome = writer.exportSong("old.mid", song);
    }
    EXPECT_EQ(outcome, FileOutcome::WriteFailed);
    EXPECT_EQ(readBytes("old.mid"), (Bytes{1, 2, 3}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old.mid"});
}

TEST(MidiFileWriter, VariableLengthQuantities) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {450, {0x83, 0x42}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        // Four bytes carry 7 bits each, 28 in all, so 0x0FFFFFFF is the largest value that fits
        // this buffer. The top bit marks that another byte follows: 450 is 3 * 128 + 66, giving 83
        // 42.
        uint8_t out[4];
        int n = encodeVarLength(c.value, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
    }
}

}  // namespace
}  // namespace kv
