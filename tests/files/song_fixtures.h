#pragma once
#include <cstdio>
#include <cstring>

#include "song/song_document.h"

namespace kv::testing {

// A document as a reset leaves it, with the default names and an empty song.
inline SongDocument freshDocument() {
    SongDocument document;
    for (int p = 0; p < kPatterns; ++p)
        std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Pattern %d",
                      p + 1);
    std::memset(document.songVector, '0', sizeof document.songVector);
    for (int i = 0; i < kRows; ++i) {
        std::snprintf(document.instruments[i].name, sizeof document.instruments[i].name, "Row%d",
                      i);
        document.instruments[i].key = static_cast<int16_t>(35 + i);
    }
    document.rebuildKeyRowMap();
    return document;
}

// A document that uses every field a pattern file holds, with the bytes a text mode or a
// careless copy would change: velocities 10, 13 and 26 and a tempo of 26.
inline SongDocument busyDocument() {
    SongDocument document = freshDocument();
    document.tempo = 26;
    for (int p = 0; p < kPatterns; ++p) {
        std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Groove %c",
                      'A' + p);
        document.patternNames[p][19] = static_cast<char>(0x0A);  // behind the NUL, kept as it lies
        for (int r = 0; r < kRows; ++r)
            for (int s = 0; s < kSteps; ++s)
                document.patterns[p][r][s] = static_cast<uint8_t>((p * 7 + r * 3 + s) % 128);
    }
    document.patterns[0][0][0] = 10;
    document.patterns[0][0][1] = 13;
    document.patterns[0][0][2] = 26;
    for (int i = 0; i < kSlots; ++i) {
        std::snprintf(document.instruments[i].name, sizeof document.instruments[i].name, "Inst%02d",
                      i);
        document.instruments[i].key = static_cast<int16_t>(90 - i);
    }
    document.instruments[25].key = -2;
    std::memcpy(document.songVector, "123456781122334455667788123450", 30);
    document.rebuildKeyRowMap();
    return document;
}

}  // namespace kv::testing
