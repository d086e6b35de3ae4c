#include "midi/song_walk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/midi_file_writer.h"
#include "files/song_fixtures.h"
#include "host/devices/midi_message_framer.h"
#include "support/file_bytes.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

struct Note {
    double seconds;
    int key, velocity;
};

// The note-ons of a format-0 file as the export writes it, at their times in seconds.
std::vector<Note> exportedNotes(const SongDocument& song) {
    MidiFileWriter writer;
    EXPECT_EQ(writer.exportSong("walk.mid", song), FileOutcome::Written);
    testing::Bytes file = testing::readBytes("walk.mid");
    // The song's own tempo rather than the file's whole microseconds, which drift from it.
    EXPECT_EQ(file[34] << 16 | file[35] << 8 | file[36], 60'000'000 / song.tempo);
    const double quarter = 60.0 / song.tempo;
    std::vector<Note> notes;
    size_t at = 37;
    uint64_t tick = 0;
    uint8_t status = 0;
    while (at < file.size()) {
        uint32_t delta = 0;
        do delta = delta << 7 | (file[at] & 0x7F);
        while (file[at++] & 0x80);
        tick += delta;
        if (file[at] == 0xFF) {
            if (file[at + 1] == 0x2F) break;
            at += 3 + file[at + 2];
            continue;
        }
        if (file[at] & 0x80) status = file[at++];
        int key = file[at], velocity = file[at + 1];
        at += 2;
        if ((status & 0xF0) == 0x90 && velocity > 0)
            notes.push_back({tick * quarter / 120, key, velocity});
    }
    return notes;
}

// The note-ons the walk sends, with the time of their step.
std::vector<Note> walkedNotes(const SongDocument& song, int pattern = -1, int loops = 1) {
    SongWalk walk(song, pattern, loops);
    std::vector<Note> notes;
    WalkedStep step;
    MidiMessageFramer framer;
    int64_t steps = 0;
    while (walk.next(step)) {
        ++steps;
        for (int i = 0; i < step.bytes.count; ++i) {
            if (framer.feed(step.bytes.bytes[i]) != MidiMessageFramer::Result::Message) continue;
            const MidiMessage m = framer.message();
            if (m.isNoteOn()) notes.push_back({step.time / 1e9, m.data1(), m.data2()});
        }
    }
    EXPECT_EQ(steps, walk.stepCount());
    return notes;
}

// The walk plays what the export writes, note for note, at the export's times to within the
// half tick of 1/120 beat that the file rounds the 1/64 steps to.
TEST(SongWalk, PlaysTheExportedSongNoteForNote) {
    TemporaryFolder folder;
    for (int quantization : {16, 4}) {
        SCOPED_TRACE("quantization " + std::to_string(quantization));
        SongDocument song = testing::busyDocument();
        song.tempo = 133;
        song.quantization = static_cast<int16_t>(quantization);
        std::memcpy(song.songVector, "3178", 4);
        song.songVector[4] = '0';  // the song ends here; the entries behind it are not played
        std::vector<Note> exported = exportedNotes(song), walked = walkedNotes(song);
        ASSERT_EQ(walked.size(), exported.size());
        const double halfTick = 60.0 / 133 / 120 / 2;
        for (size_t i = 0; i < walked.size(); ++i) {
            ASSERT_EQ(walked[i].key, exported[i].key) << "note " << i;
            ASSERT_EQ(walked[i].velocity, exported[i].velocity) << "note " << i;
            ASSERT_NEAR(walked[i].seconds, exported[i].seconds, halfTick + 1e-9) << "note " << i;
        }
    }
}

// A render walks what sounds and the export writes it: a muted row and, beside a solo, every
// row not soloed are left out of both.
TEST(SongWalk, MutedAndUnsoloedRowsAreNeitherWalkedNorExported) {
    TemporaryFolder folder;
    SongDocument song = testing::busyDocument();
    std::memcpy(song.songVector, "21", 2);
    song.songVector[2] = '0';
    const size_t everyRow = walkedNotes(song).size();
    song.rowSound[5].soloed = song.rowSound[7].soloed = true;
    song.rowSound[7].muted = true;  // a mute wins over its solo
    song.rowSound[9].muted = true;
    std::vector<Note> exported = exportedNotes(song), walked = walkedNotes(song);
    ASSERT_FALSE(walked.empty());
    EXPECT_LT(walked.size(), everyRow);
    ASSERT_EQ(walked.size(), exported.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(walked[i].key, 90 - 5) << "note " << i;  // row 5's key, the only one heard
        EXPECT_EQ(exported[i].key, walked[i].key) << "note " << i;
    }
}

// The steps fall on the tempo clock's ticks, as playback's waits end on them: step k of the
// 1/64 grid begins when the count reaches tick 2k; the song's end is the step after the last.
TEST(SongWalk, StepsAreTheTempoClocksAndOnePatternLoops) {
    SongDocument song = testing::freshDocument();
    song.tempo = 97;
    song.patterns[1][0][0] = 100;
    song.songVector[0] = '1';
    SongWalk walk(song, 1, 3);
    EXPECT_EQ(walk.stepCount(), 3 * 64);
    WalkedStep step;
    std::vector<Nanos> times;
    while (walk.next(step)) {
        EXPECT_EQ(step.pattern, 1);
        EXPECT_EQ(step.step, static_cast<int>(times.size() % 64));
        times.push_back(step.time);
    }
    ASSERT_EQ(times.size(), 3u * 64);
    const __int128 perTick = 60'000'000'000;  // / (32 * tempo), rounded up as timeOfTick does
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_EQ(times[k], static_cast<Nanos>((2 * k * perTick + 32 * 97 - 1) / (32 * 97)));
    EXPECT_EQ(walk.endTime(), static_cast<Nanos>((2 * 192 * perTick + 32 * 97 - 1) / (32 * 97)));
    EXPECT_EQ(walkedNotes(song, 1, 3).size(), 3u);
    EXPECT_TRUE(walkedNotes(song).empty()) << "pattern 1 of the song has no hit";
}

}  // namespace
}  // namespace kv
