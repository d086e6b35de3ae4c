/*
 * Turns a quantization into whole grid cells and a cell into its place in the bar, all in integer
 * parts of a beat. Out-of-range quantizations, lengths and swings are corrected at each use, and
 * the groove itself is left unchanged.
 */
#include "song/groove_timing.h"

#include <algorithm>

namespace kv {

bool isTripletQuantization(int16_t quantization) {
    return quantization == kQuantization12 || quantization == kQuantization24 ||
           quantization == kQuantization48;
}

int16_t playedQuantization(int16_t quantization) {
    const bool straight =
        quantization == 2 || quantization == 4 || quantization == 8 || quantization == 16;
    return straight || isTripletQuantization(quantization) ? quantization : 16;
}

int stepCells(PatternGrid grid, int16_t quantization) {
    switch (playedQuantization(quantization)) {
        case 2:
            return grid == PatternGrid::Triplet ? 6 : 8;
        case 4:
        case kQuantization12:
            // 1/16 on the triplet grid takes three cells of 400 parts, the same 1200 as four
            // straight cells of 300.
            return grid == PatternGrid::Triplet && quantization == 4 ? 3 : 4;
        case 8:
            return grid == PatternGrid::Triplet ? 1 : 2;
        case kQuantization24:
            return 2;
        default:
            return 1;
    }
}

int64_t cellParts(PatternGrid grid) {
    return grid == PatternGrid::Triplet ? kPartsPerBeat / 12 : kPartsPerBeat / 16;
}

int patternCells(const PatternGroove& groove) {
    return std::clamp<int>(groove.length, 1, kSteps);
}

int64_t barParts(const PatternGroove& groove) {
    return patternCells(groove) * cellParts(groove.grid);
}

int64_t cellPlace(const PatternGroove& groove, int cell) {
    const int64_t straight = cell * cellParts(groove.grid);
    const int64_t swing =
        std::clamp<int64_t>(groove.swing, PatternGroove::kStraightSwing, PatternGroove::kMostSwing);
    const int64_t eighth = straight / kPartsPerEighth * kPartsPerEighth;
    // A straight bar of 12 cells lasts 3600 parts, so cells 8 to 11 lie in an incomplete 1/8 and
    // stay unswung.
    if (swing == PatternGroove::kStraightSwing || eighth + kPartsPerEighth > barParts(groove))
        return straight;
    // Within the 1/8: its first half stretches to the swung point, its second half shrinks.
    constexpr int64_t half = kPartsPerEighth / 2;
    const int64_t into = straight - eighth;
    const int64_t swungHalf = kPartsPerEighth * swing / 100;
    // Multiplying before dividing keeps places exact. At swing 60, swungHalf is 1440: straight
    // cell 4 moves from 1200 to 1440, cell 6 from 1800 to 1440 + 480 = 1920.
    if (into <= half) return eighth + into * swungHalf / half;
    return eighth + swungHalf + (into - half) * (kPartsPerEighth - swungHalf) / half;
}

}  // namespace kv
