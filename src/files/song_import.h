#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "files/midi_file_reader.h"
#include "song/song_document.h"

namespace kv {

// What the user chose for an import.
struct ImportOptions {
    static constexpr int kDefaultVelocityTolerance = 12;
    static constexpr int kDefaultNearestCells = 4;

    int channel = 0;             // 1..16; 0 takes 10 (the drums)
    int track = 0;               // 1.. the track chunk to take the notes of; 0: every track
    int tempo = 0;               // 20..999 replaces the file's tempo; 0 keeps it
    bool mostUsedTempo = false;  // the tempo most of the imported bars play at, not the first
    int firstBar = 0;            // the file's own bars to import, from 1; 0: from the first note
    int lastBar = 0;             // 0: to the end
    int velocityTolerance = kDefaultVelocityTolerance;  // bars this close share a pattern
    int nearestCells =
        kDefaultNearestCells;  // past 8 patterns, a new bar this near plays the nearest
};

// How the notes of the file became the song: the summary and the warnings.
struct ImportReport {
    int channel = 0;
    int notesRead = 0;  // note-ons on the channel
    int notesOnOtherChannels = 0;
    int notesPlaced = 0;
    int droppedOutsideBars = 0;  // before or after the bars chosen with --bars
    int droppedBeyondSong = 0;   // in bars past the 30th entry or the 8th distinct pattern
    int droppedNoRow = 0;        // keys that found no free row
    int droppedSameCell = 0;     // a louder note of the same row landed on the same step
    int droppedNearest = 0;      // in a bar that plays the nearest pattern, on cells it lacks
    double meanShiftMs = 0;      // distance moved to the grid, over the notes placed
    double largestShiftMs = 0;
    int patterns = 0;
    int songEntries = 0;
    int tempo = 0;
    uint64_t firstFileBar = 1;  // the file's bar that is entry 1
    int velocitiesMoved = 0;    // hits whose velocity became their pattern's mean
    int largestVelocityMove = 0;
    int barsNearest = 0;                   // bars past the 8th pattern that play the nearest one
    std::vector<std::string> rowsRenamed;  // "21 MuteTrian": each row given to a key
    std::vector<std::string> notices;      // what the user should know, in the order it arose
};

// Either the song was made (the document holds it), or why not.
struct ImportResult {
    bool ok = false;
    std::string error;
    ImportReport report;
};

/// Turns the notes of one channel into the document's song: tempo, patterns (with their
/// lengths and grids), pattern names, song vector and the rows that keys without a row took. The
/// document comes in with the instrument table to map keys by; its patterns, names and song vector
/// are replaced.
ImportResult importSong(const MidiFileContents& file, const ImportOptions& options,
                        SongDocument& document);

/// The one-line summary of an import: notes read, placed, dropped and why, the distance moved
/// to the grid, the patterns and song entries made.
std::string importSummary(const ImportReport& report);

/// The General MIDI percussion name of a key ("Hand Clap"), or null when it has none.
const char* generalMidiDrumName(int key);

}  // namespace kv
