/*
 * Changes the song document in place: row mute and solo, pattern swing, length and grid, hit
 * velocity. Rows, swings and lengths out of range leave it untouched. Only changeVelocity draws,
 * one glyph at the cursor; the other edits leave the screen alone.
 */
#include "editor/groove_edits.h"

#include <algorithm>

#include "editor/cell_glyph.h"

namespace kv {

void toggleMute(SongDocument& document, int row) {
    if (row >= 0 && row < kRows) document.rowSound[row].muted = !document.rowSound[row].muted;
}

void toggleSolo(SongDocument& document, int row) {
    if (row >= 0 && row < kRows) document.rowSound[row].soloed = !document.rowSound[row].soloed;
}

bool setSwing(SongDocument& document, int swing) {
    if (swing < PatternGroove::kStraightSwing || swing > PatternGroove::kMostSwing) return false;
    document.groove[document.currentPattern & 7].swing = static_cast<uint8_t>(swing);
    return true;
}

bool setLength(SongDocument& document, int length) {
    if (length < 1 || length > kSteps) return false;
    document.groove[document.currentPattern & 7].length = static_cast<uint8_t>(length);
    return true;
}

// Straight cell 2 gives 8 / 4 = 2, triplet cell 2 gives 9 / 3 = 3.
int cellInOtherGrid(int cell, PatternGrid from) {
    // Rounded to the nearest: 3/4 of a straight cell's index, 4/3 of a triplet cell's.
    return from == PatternGrid::Straight ? (cell * 3 + 2) / 4 : (cell * 4 + 1) / 3;
}

void switchGrid(SongDocument& document, int pattern) {
    PatternGroove& groove = document.groove[pattern & 7];
    const PatternGrid from = groove.grid;
    for (auto& cells : document.patterns[pattern & 7]) {
        // Built aside, since triplet hits move right, onto cells not yet read.
        uint8_t moved[kSteps] = {};
        for (int cell = 0; cell < kSteps; ++cell) {
            const int to = cellInOtherGrid(cell, from);
            // Straight cells 2 and 3 both land on 2; triplet cell 48 gives 64 and is dropped.
            if (cells[cell] != 0 && to < kSteps) moved[to] = std::max(moved[to], cells[cell]);
        }
        std::copy(std::begin(moved), std::end(moved), cells);
    }
    // A straight 64 becomes 48; a triplet 64 gives 85 and is held to 64.
    groove.length =
        static_cast<uint8_t>(std::clamp(cellInOtherGrid(groove.length, from), 1, kSteps));
    groove.grid = from == PatternGrid::Straight ? PatternGrid::Triplet : PatternGrid::Straight;
}

bool changeVelocity(EditorScreen& editor, int delta) {
    if (!editor.cursorInPattern()) return false;
    SongDocument& document = editor.document;
    uint8_t& cell =
        document
            .patterns[document.currentPattern][editor.rowUnderCursor()][editor.stepUnderCursor()];
    const int before = cell;
    if (cell == 0) {
        if (delta > 0) cell = static_cast<uint8_t>(std::clamp<int>(document.loudness, 1, 127));
    } else {
        // The floor of 1 keeps a lowered hit from becoming an empty cell.
        cell = static_cast<uint8_t>(std::clamp(cell + delta, 1, 127));
    }
    editor.console.putCharInPlace(cellGlyph(cell));
    return cell != before;
}

}  // namespace kv
