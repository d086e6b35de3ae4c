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

// The cells a pattern's steps are counted in: the original's 1/64 of a 4/4 bar, or 1/48 (triplets).
enum class PatternGrid : uint8_t { Straight = 0, Triplet = 1 };

// How a pattern plays beyond the original's straight bar of 64 cells. The original's values
// (straight, 64 cells, no swing) are what every pattern has until a groove key changes them; the
// pattern file keeps other values in a block after the original's fields.
struct PatternGroove {
    static constexpr uint8_t kStraightSwing = 50;  // percent of a 1/8 where its second 1/16 sounds
    static constexpr uint8_t kMostSwing = 75;

    uint8_t swing = kStraightSwing;  // 50..75
    uint8_t length = kSteps;         // cells of its grid, 1..64
    PatternGrid grid = PatternGrid::Straight;

    /// True for the original's straight 4/4 bar.
    bool isPlain() const {
        return swing == kStraightSwing && length == kSteps && grid == PatternGrid::Straight;
    }
    /// The cells of its grid that make a 4/4 bar: 64 straight, 48 triplet.
    int cellsPerBar() const { return grid == PatternGrid::Triplet ? 48 : 64; }
};
static_assert(sizeof(PatternGroove) == 3);

// Whether an instrument row is heard: a muted row is silent, and while any row is soloed only
// the soloed rows sound. Its hits are kept either way.
struct RowSound {
    bool muted = false;
    bool soloed = false;
};
static_assert(sizeof(RowSound) == 2);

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
    PatternGroove
        groove[kPatterns]{};     // beyond the original: swing, length and grid of each pattern
    RowSound rowSound[kRows]{};  // beyond the original: mute and solo of each row
    FileState file;  // not part of any file: where the song came from and whether it changed

    /// Recomputes the key-row map from the keys of rows 0..24; shared keys name the highest row.
    void rebuildKeyRowMap();
    /// Puts out-of-range quantization and channel values back in range (16 and 10), so that
    /// nothing divides by zero or sends on a channel that does not exist.
    void correctSettings();
    /// True while a row's hits sound: not muted, and soloed whenever any row is soloed.
    bool rowSounds(int row) const;
    /// The rows whose hits sound, bit r for row r: `rowSounds` of every row in one pass.
    uint32_t soundingRows() const;
    /// True when a pattern or a row uses anything beyond the original's fields (swing, a length or
    /// grid of its own, a mute or a solo), so the song needs the file's extension block.
    bool usesGroove() const;
    /// Puts every pattern back to the original's straight bar and every row to heard.
    void clearGroove();
    /// The cells a step of the current pattern advances at the quantization: 16 / quantization
    /// on the straight grid (the original's), the triplet grid's own on a triplet pattern.
    int stride() const;
};

}  // namespace kv
