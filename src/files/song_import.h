#pragma once
#include <string>
#include <vector>

#include "files/midi_file_reader.h"
#include "song/song_document.h"

namespace kv {

// What the user chose for an import.
struct ImportOptions {
    int channel = 0;   // 1..16; 0 takes 10 when it has notes, else the channel with the most
    int tempo = 0;     // 20..999 replaces the file's tempo; 0 keeps it
    int firstBar = 1;  // the bars of the file to import, counted from 1 in bars of 4/4
    int lastBar = 0;   // 0: to the end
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
    double meanShiftMs = 0;      // distance moved to the grid, over the notes placed
    double largestShiftMs = 0;
    int patterns = 0;
    int songEntries = 0;
    int tempo = 0;
    std::vector<std::string> notices;  // what the user should know, in the order it arose
};

// Either the song was made (the document holds it), or why not.
struct ImportResult {
    bool ok = false;
    std::string error;
    ImportReport report;
};

/// Turns the notes of one channel into the document's song: tempo, patterns, pattern names,
/// song vector and the rows that keys without a row took. The document comes in with the
/// instrument table to map keys by; its patterns, names and song vector are replaced.
ImportResult importSong(const MidiFileContents& file, const ImportOptions& options,
                        SongDocument& document);

/// The one-line summary of an import: notes read, placed, dropped and why, the distance moved
/// to the grid, the patterns and song entries made.
std::string importSummary(const ImportReport& report);

/// The General MIDI percussion name of a key ("Hand Clap"), or null when it has none.
const char* generalMidiDrumName(int key);

}  // namespace kv
