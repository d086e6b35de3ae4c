#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "song/song_document.h"

namespace kv::testing {

// A song as its MIDI file carries it: the bars of the song vector in order, each the velocity
// of every (row, step) that sounds, and the tempo. Rows are those that incoming keys reach
// (the highest row of a shared key), so two songs that sound the same compare equal; pattern
// numbers and names, and empty bars at the end (which leave no trace in the file), do not
// count.
struct SongAsHeard {
    int tempo = 0;
    std::vector<std::array<uint8_t, kRows * kSteps>> bars;
};

/// The song as its export at a quantization plays it.
inline SongAsHeard songAsHeard(const SongDocument& song, int quantization) {
    SongAsHeard heard;
    heard.tempo = song.tempo;
    const int stride = 16 / quantization;
    for (int entry = 0; entry < kSongEntries; ++entry) {
        const char digit = song.songVector[entry];
        if (digit < '1' || digit > '8') break;
        std::array<uint8_t, kRows * kSteps> bar{};
        for (int r = 0; r < kRows; ++r) {
            const int key = song.instruments[r].key;
            if (key < 0 || key > 127) continue;
            int row = r;
            for (int higher = r + 1; higher < kRows; ++higher)
                if (song.instruments[higher].key == key) row = higher;
            for (int s = 0; s < kSteps; s += stride) {
                uint8_t& cell = bar[static_cast<size_t>(row * kSteps + s)];
                cell = std::max(cell, std::min<uint8_t>(song.patterns[digit - '1'][r][s], 127));
            }
        }
        heard.bars.push_back(bar);
    }
    while (!heard.bars.empty() && heard.bars.back() == std::array<uint8_t, kRows * kSteps>{})
        heard.bars.pop_back();
    return heard;
}

/// Checks an imported song against the original: the same bars and tempo, patterns numbered in
/// order of first appearance, one pattern for bars that are the same.
inline void expectImportedAsHeard(const SongDocument& imported, const SongAsHeard& original,
                                  const std::string& what) {
    EXPECT_EQ(imported.tempo, original.tempo) << what;
    std::vector<std::array<uint8_t, kRows * kSteps>> patterns;
    std::string vector;
    for (const auto& bar : original.bars) {
        size_t p = 0;
        while (p < patterns.size() && patterns[p] != bar) ++p;
        if (p == patterns.size()) patterns.push_back(bar);
        vector += static_cast<char>('1' + p);
    }
    vector.resize(kSongEntries, '0');
    EXPECT_EQ(std::string(imported.songVector, kSongEntries), vector) << what;
    for (size_t p = 0; p < patterns.size() && p < kPatterns; ++p)
        EXPECT_EQ(0, std::memcmp(imported.patterns[p], patterns[p].data(), patterns[p].size()))
            << what << ": pattern " << p + 1;
}

}  // namespace kv::testing
