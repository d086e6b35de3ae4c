#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// A note-on with a velocity of 1..127; a note-on with velocity 0 is a note-off and never one.
struct MidiNote {
    uint64_t tick = 0;    // from the start of the file, in the file's ticks per quarter note
    uint8_t channel = 0;  // 1..16
    uint8_t key = 0;
    uint8_t velocity = 0;
    int track = 0;  // 1.. in the order of the file's track chunks
};

// A set-tempo meta event.
struct MidiTempo {
    uint64_t tick = 0;
    uint32_t microsPerQuarter = 0;  // never 0: an event that says 0 is left out
};

// A time-signature meta event.
struct MidiMeter {
    uint64_t tick = 0;
    int numerator = 0;
    int denominator = 0;  // the note value itself (4, 8, ...), not its power of two
};

// What the import needs of a Standard MIDI File: every track merged in time order (events of
// the same tick keep the order of their tracks), with the note-ons, tempos and meters.
struct MidiFileContents {
    int format = 0;  // 0 or 1
    int tracks = 0;
    int ticksPerQuarter = 0;
    std::vector<MidiNote> notes;
    std::vector<MidiTempo> tempos;
    std::vector<MidiMeter> meters;
    int skippedChunks = 0;  // chunks other than MThd and MTrk
};

// Either the contents, or why the bytes are not a file that can be read.
struct MidiReadResult {
    bool ok = false;
    std::string error;
    MidiFileContents contents;
};

// A drum groove is a few kilobytes; a file beyond this is refused rather than held in memory.
constexpr size_t kMaxMidiFileSize = 4u << 20;

/// Reads the bytes of a Standard MIDI File of format 0 or 1 timed in ticks per quarter note;
/// damaged, truncated and unsupported files give a message that says what and where.
MidiReadResult parseMidiFile(const uint8_t* data, size_t size);

/// Reads a Standard MIDI File from disk (at most kMaxMidiFileSize bytes) and parses it.
MidiReadResult readMidiFile(const std::string& path);

}  // namespace kv
