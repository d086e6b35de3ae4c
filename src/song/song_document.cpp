/*
 * Works on the song's settings in memory: it derives the key-to-row map, replaces unusable values,
 * and decides which rows are heard and how far a step advances. The map is a copy of the
 * instruments' keys, so it must be rebuilt after a key changes.
 */
#include "song/song_document.h"

#include <cstring>

#include "song/groove_timing.h"

namespace kv {

void SongDocument::rebuildKeyRowMap() {
    std::memset(keyRow, kNoRow, sizeof keyRow);
    for (int row = 0; row < kRows; ++row) {
        // Rows are visited in ascending order, so when two share a key the higher row keeps it; a
        // key outside the mapped range gets no entry.
        int key = instruments[row].key;
        if (key >= kFirstMappedKey && key <= kLastMappedKey)
            keyRow[key - kFirstMappedKey] = static_cast<uint8_t>(row);
    }
}

void SongDocument::correctSettings() {
    // The triplet grid's 1/12, 1/24 and 1/48 stand only while a pattern is on that grid.
    bool triplet = false;
    for (const PatternGroove& pattern : groove)
        triplet = triplet || pattern.grid == PatternGrid::Triplet;
    const bool tripletValue = quantization == 3 || quantization == 6 || quantization == 12;
    if (quantization != 2 && quantization != 4 && quantization != 8 && quantization != 16 &&
        !(triplet && tripletValue))
        quantization = 16;
    if (channel < 1 || channel > 16) channel = 10;
}

// Mute wins over solo, yet a row both muted and soloed still silences the unsoloed ones.
bool SongDocument::rowSounds(int row) const {
    if (row < 0 || row >= kRows || rowSound[row].muted) return false;
    for (const RowSound& sound : rowSound)
        if (sound.soloed) return rowSound[row].soloed;
    return true;
}

uint32_t SongDocument::soundingRows() const {
    static_assert(kRows <= 32, "a row is a bit of the mask");
    uint32_t heard = 0, soloed = 0;
    for (int row = 0; row < kRows; ++row) {
        heard |= uint32_t{!rowSound[row].muted} << row;
        soloed |= uint32_t{rowSound[row].soloed} << row;
    }
    // The same rule as rowSounds, as a mask: with only row 0 soloed but also muted, the result is
    // 0.
    return soloed != 0 ? heard & soloed : heard;
}

bool SongDocument::usesGroove() const {
    for (const PatternGroove& pattern : groove)
        if (!pattern.isPlain()) return true;
    for (const RowSound& sound : rowSound)
        if (sound.muted || sound.soloed) return true;
    return false;
}

void SongDocument::clearGroove() {
    for (PatternGroove& pattern : groove) pattern = PatternGroove{};
    for (RowSound& sound : rowSound) sound = RowSound{};
}

int SongDocument::stride() const {
    // The mask keeps the index within 0..7, so a currentPattern of 9 reads groove 1.
    return stepCells(groove[currentPattern & 7].grid, quantization);
}

void FileState::setCurrentFileName(const char* name) {
    std::strncpy(currentFileName, name, sizeof currentFileName - 1);
    // strncpy leaves no terminator when the name fills the space, so a longer name is cut and
    // ended here.
    currentFileName[sizeof currentFileName - 1] = '\0';
}

bool FileState::unnamed() const {
    return std::strcmp(currentFileName, "<NONAME>") == 0;
}

}  // namespace kv
