#pragma once
#include <cstdint>

#include "song/song_document.h"

namespace kv {

// Places within a bar are counted in parts of a beat: 4,800 a beat (150 a tick of the tempo
// clock, 50 a third of one), the least count on which a 1/64 cell (300), a 1/48 cell (400) and
// every swung place (a whole percent of a 1/8) all fall exactly. The tempo clock maps parts to
// nanoseconds at its rate, so no place is ever rounded before it becomes a time.
constexpr int64_t kPartsPerBeat = 4800;
constexpr int64_t kPartsPerTick = kPartsPerBeat / 32;
constexpr int64_t kPartsPerEighth = kPartsPerBeat / 2;

// The quantizations of the triplet grid (1/12, 1/24, 1/48), beside the original's 2, 4, 8 and 16
// (1/8 .. 1/64): the value is the note's denominator divided by 4, as the original's are.
constexpr int16_t kQuantization12 = 3, kQuantization24 = 6, kQuantization48 = 12;

/// True for the quantizations of the triplet grid.
bool isTripletQuantization(int16_t quantization);
/// The quantization steps play at: the value when it is one of the seven, else 1/64.
int16_t playedQuantization(int16_t quantization);
/// The cells of a grid one step advances at a quantization. A value of the other grid takes its
/// nearest one at or below: 1/12 plays 1/16 on the straight grid, 1/32 plays 1/48 on the triplet.
int stepCells(PatternGrid grid, int16_t quantization);
/// The parts one cell of a grid lasts: 300 straight (1/64 of a bar), 400 triplet (1/48).
int64_t cellParts(PatternGrid grid);
/// The parts a pattern lasts: its length (1..64, a damaged one kept in range) in cells.
int64_t barParts(const PatternGroove& groove);
/// The cells a pattern plays: its length kept within 1 and the 64 cells a pattern holds.
int patternCells(const PatternGroove& groove);
/// Where a cell sounds, in parts from its bar's start: its straight place warped by swing within
/// its 1/8 (the second 1/16 moves to the swing's percent of the 1/8, the cells between in
/// proportion); a part of a 1/8 left at the end of an odd bar stays straight, so no cell sounds
/// after its bar's end.
int64_t cellPlace(const PatternGroove& groove, int cell);

}  // namespace kv
