#include "song/song_document.h"

#include <cstring>

namespace kv {

void SongDocument::rebuildKeyRowMap() {
    std::memset(keyRow, kNoRow, sizeof keyRow);
    for (int row = 0; row < kRows; ++row) {
        int key = instruments[row].key;
        if (key >= kFirstMappedKey && key <= kLastMappedKey)
            keyRow[key - kFirstMappedKey] = static_cast<uint8_t>(row);
    }
}

void SongDocument::correctSettings() {
    if (quantization != 2 && quantization != 4 && quantization != 8 && quantization != 16)
        quantization = 16;
    if (channel < 1 || channel > 16) channel = 10;
}

FileState& fileState() {
    static FileState state;
    return state;
}

bool isSaved() { return fileState().modifiedMarker != '*'; }

void setCurrentFileName(const char* name) {
    FileState& state = fileState();
    std::strncpy(state.currentFileName, name, sizeof state.currentFileName - 1);
    state.currentFileName[sizeof state.currentFileName - 1] = '\0';
}

}  // namespace kv
