/*
 * Changes the cells, the name or the choice of the current pattern directly in the song document.
 * The edits aimed by the cursor take the whole editor screen and do nothing when the cursor lies
 * outside the pattern; the others need only the document. Patterns count from 0 in the document
 * and from 1 for the user. Apart from the toggled cell, nothing is drawn here.
 */
#include "editor/pattern_edits.h"

#include <cstring>

#include "editor/cell_glyph.h"

namespace kv {

void toggleHit(EditorScreen& editor) {
    // A cell past the pattern's length is not shown, so it is not edited either.
    if (!editor.cursorInPattern()) return;
    SongDocument& document = editor.document;
    uint8_t& cell =
        document
            .patterns[document.currentPattern][editor.rowUnderCursor()][editor.stepUnderCursor()];
    cell = cell != 0 ? 0 : static_cast<uint8_t>(document.loudness);
    editor.console.putCharInPlace(cellGlyph(cell));
}

void clearRow(SongDocument& document, int row) {
    if (row < 0 || row >= kRows) return;
    std::memset(document.patterns[document.currentPattern][row], 0, kSteps);
}

void clearColumn(EditorScreen& editor) {
    SongDocument& document = editor.document;
    const int step = editor.stepUnderCursor();
    if (!editor.cursorInPattern()) return;
    for (int row = 0; row < kRows; ++row) document.patterns[document.currentPattern][row][step] = 0;
}

void clearPattern(SongDocument& document) {
    std::memset(document.patterns[document.currentPattern], 0,
                sizeof document.patterns[document.currentPattern]);
}

bool copyPattern(SongDocument& document, int n) {
    if (n < 1 || n > kPatterns) return false;
    const int from = document.currentPattern;
    const int to = n - 1;
    // memcpy must not get overlapping ranges, so a copy onto itself skips the cells; the pattern
    // is still renamed and the result is true.
    if (to != from)
        std::memcpy(document.patterns[to], document.patterns[from], sizeof document.patterns[to]);
    static const char kClone[] = "Clone of pattern ";
    char* name = document.patternNames[to];
    std::memset(name, 0, sizeof document.patternNames[to]);
    std::memcpy(name, kClone, sizeof kClone - 1);
    // The digit follows the prefix directly and the cleared field supplies the end of the string:
    // from = 2 gives "Clone of pattern 3".
    name[sizeof kClone - 1] = static_cast<char>('1' + from);
    return true;
}

void nextPattern(SongDocument& document) {
    document.currentPattern = static_cast<int16_t>((document.currentPattern + 1) % kPatterns);
}

void previousPattern(SongDocument& document) {
    // Adding kPatterns - 1 instead of subtracting 1 keeps the remainder from going negative: with
    // 8 patterns, 0 becomes 7 % 8 = 7.
    document.currentPattern =
        static_cast<int16_t>((document.currentPattern + kPatterns - 1) % kPatterns);
}

}  // namespace kv
