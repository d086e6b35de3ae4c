#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int kPatterns = 8;
constexpr int kRows = 25;
constexpr int kSlots = 26;  // the 25 rows and one slot that is only carried along
constexpr int kSteps = 64;
constexpr int kSongEntries = 30;
constexpr int kFirstMappedKey = 35;
constexpr int kLastMappedKey = 97;
constexpr int kMappedKeys = kLastMappedKey - kFirstMappedKey + 1;
constexpr uint8_t kNoRow = 25;

// A row's name and the MIDI key it plays. The files copy this record as it lies in memory.
struct InstrumentSlot {
    char name[10];
    int16_t key;
};
static_assert(sizeof(InstrumentSlot) == 12 && offsetof(InstrumentSlot, key) == 10);
static_assert(std::endian::native == std::endian::little,
              "the file formats are copies of little-endian fields");

// For each incoming MIDI key 35..97 the row that plays it, or kNoRow.
using KeyRowMap = uint8_t[kMappedKeys];

// The pattern file the document belongs to and whether it has unsaved changes.
struct FileState {
    char currentFileName[256] = "<NONAME>";  // longer than a DOS name: host names are kept whole
    char modifiedMarker = ' ';

    /// True when the parts of the document that a pattern file holds are saved.
    bool isSaved() const { return modifiedMarker != '*'; }
    /// Sets the current file name (cut to the buffer's length).
    void setCurrentFileName(const char* name);
    /// True while the song has no file name.
    bool unnamed() const;
};

// The whole editable state: eight one-bar patterns, the instrument rows, the song and the
// playback settings. Exactly one exists for the whole run.
struct SongDocument {
    KeyRowMap keyRow{};
    InstrumentSlot instruments[kSlots]{};
    int16_t currentPattern = 0;
    int16_t quantization = 16;
    int16_t tempo = 120;
    int16_t channel = 10;
    int16_t loudness = 127;
    int16_t introKey = 37;
    char patternNames[kPatterns][20]{};
    uint8_t patterns[kPatterns][kRows][kSteps]{};
    char songVector[kSongEntries]{};
    FileState file;  // not part of any file: where the song came from and whether it changed

    /// Recomputes the key-row map from the keys of rows 0..24; shared keys name the highest row.
    void rebuildKeyRowMap();
    /// Puts out-of-range quantization and channel values back in range (16 and 10), so that
    /// nothing divides by zero or sends on a channel that does not exist.
    void correctSettings();
    /// The stride of the grid, playback and recording: 16 / quantization steps.
    int stride() const { return 16 / quantization; }
};

}  // namespace kv
