// A Standard MIDI File of any content: read, turned into a song, and, when that worked, the
// song exported and imported again. The reader never reads out of bounds; the song is one the
// program can hold (velocities 1..127, at most 8 patterns and 30 entries, lengths of 1..64, a
// tempo of 20..999); every note read is placed or counted as dropped; and a song of straight
// 4/4 bars survives its own round trip.
#include <cstring>
#include <vector>

#include "files/midi_file_reader.h"
#include "files/midi_file_writer.h"
#include "files/song_import.h"
#include "fuzz_support.h"

namespace kv::fuzz {
namespace {

void checkSong(const SongDocument& song, const ImportReport& report) {
    FUZZ_CHECK(report.notesRead == report.notesPlaced + report.droppedOutsideBars +
                                       report.droppedBeyondSong + report.droppedNoRow +
                                       report.droppedSameCell + report.droppedNearest);
    FUZZ_CHECK(report.patterns >= 1 && report.patterns <= kPatterns);
    FUZZ_CHECK(report.songEntries >= 1 && report.songEntries <= kSongEntries);
    FUZZ_CHECK(song.tempo >= 20 && song.tempo <= 999);
    FUZZ_CHECK(report.meanShiftMs >= 0 && report.meanShiftMs <= report.largestShiftMs + 1e-9);
    for (int e = 0; e < kSongEntries; ++e) {
        char digit = song.songVector[e];
        if (e < report.songEntries)
            FUZZ_CHECK(digit >= '1' && digit < '1' + report.patterns);
        else
            FUZZ_CHECK(digit == '0');
    }
    for (int p = 0; p < kPatterns; ++p) {
        FUZZ_CHECK(std::memchr(song.patternNames[p], 0, sizeof song.patternNames[p]) != nullptr);
        for (int r = 0; r < kRows; ++r)
            for (int s = 0; s < kSteps; ++s) {
                FUZZ_CHECK(song.patterns[p][r][s] <= 127);
                if (song.patterns[p][r][s]) FUZZ_CHECK(p < report.patterns);
            }
    }
    for (const PatternGroove& groove : song.groove) {
        FUZZ_CHECK(groove.length >= 1 && groove.length <= kSteps);
        FUZZ_CHECK(groove.swing == PatternGroove::kStraightSwing);
    }
    for (const InstrumentSlot& slot : song.instruments)
        FUZZ_CHECK(std::memchr(slot.name, 0, sizeof slot.name) != nullptr);
}

// The number of song entries up to the last one whose pattern has a hit: empty bars at the
// end leave no trace in a MIDI file.
int soundingEntries(const SongDocument& song, int entries) {
    while (entries > 0) {
        const uint8_t* cells = &song.patterns[song.songVector[entries - 1] - '1'][0][0];
        bool any = false;
        for (int i = 0; i < kRows * kSteps; ++i) any = any || cells[i] != 0;
        if (any) break;
        --entries;
    }
    return entries;
}

}  // namespace
}  // namespace kv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kv;
    using namespace kv::fuzz;
    MidiReadResult file = parseMidiFile(data, size);
    if (!file.ok) {
        FUZZ_CHECK(!file.error.empty());
        return 0;
    }
    for (const MidiNote& note : file.contents.notes)
        FUZZ_CHECK(note.channel >= 1 && note.channel <= 16 && note.key < 128 &&
                   note.velocity >= 1 && note.velocity < 128);

    SongDocument song = resetDocument();
    ImportOptions options;
    options.channel = static_cast<int>(size % 3 == 0 ? 0 : size % 17);
    if (size % 5 == 0) {
        options.firstBar = static_cast<int>(1 + size % 7);
        options.lastBar = options.firstBar + static_cast<int>(size % 3);
    }
    if (size % 7 == 0) options.track = static_cast<int>(1 + size % 3);
    options.velocityTolerance = static_cast<int>(size % 4 == 0 ? 0 : size % 30);
    options.nearestCells = static_cast<int>(size % 11);
    options.mostUsedTempo = size % 2 == 0;
    ImportResult imported = importSong(file.contents, options, song);
    if (!imported.ok) {
        FUZZ_CHECK(!imported.error.empty());
        return 0;
    }
    checkSong(song, imported.report);

    // The song's own export reads back as the same song, from its first bar, bars kept apart
    // by any difference of velocity.
    if (song.usesGroove()) return 0;
    enterTemporaryFolder();
    song.quantization = 16;
    song.channel = 10;
    MidiFileWriter writer;
    FUZZ_CHECK(writer.exportSong("again.mid", song) == FileOutcome::Written);
    const int entries = soundingEntries(song, imported.report.songEntries);
    MidiReadResult again = readMidiFile("again.mid");
    FUZZ_CHECK(again.ok);
    SongDocument back = resetDocument();
    std::memcpy(back.instruments, song.instruments, sizeof back.instruments);
    ImportOptions exact;
    exact.firstBar = 1;
    exact.velocityTolerance = 0;
    ImportResult reimported = importSong(again.contents, exact, back);
    if (entries == 0) {
        FUZZ_CHECK(!reimported.ok);
        return 0;
    }
    FUZZ_CHECK(reimported.ok);
    FUZZ_CHECK(reimported.report.songEntries == entries);
    FUZZ_CHECK(back.tempo == song.tempo);
    for (int e = 0; e < entries; ++e)
        FUZZ_CHECK(std::memcmp(back.patterns[back.songVector[e] - '1'],
                               song.patterns[song.songVector[e] - '1'], kRows * kSteps) == 0);
    return 0;
}
