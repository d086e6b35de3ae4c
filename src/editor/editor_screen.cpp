#include "editor/editor_screen.h"

#include <algorithm>
#include <cstring>

#include "editor/cell_glyph.h"

namespace kv {

namespace {

// Writes a fixed-size text field from the document as glyphs, up to its first zero, padded with
// blanks to width: names come from files, so no byte of them may act as a control character.
void writeField(ConsoleScreen& console, const char* text, size_t size, size_t width) {
    size_t length = strnlen(text, size);
    console.writeGlyphs(text, length);
    for (size_t i = length; i < width; ++i) console.writeChar(' ');
}

int strideOf(int quantization) {
    return quantization >= 1 && quantization <= 16 ? 16 / quantization : 1;
}

}  // namespace

void EditorScreen::drawGrid(int newTopRow) {
    topRow = static_cast<int16_t>(std::clamp(newTopRow, grid::kLowestTopRow, grid::kHighestTopRow));
    const int p = document.currentPattern;

    console.setWindow(1, 1, kScreenColumns, kScreenLines - 1);
    console.setTextColor(colour::White);
    console.setTextBackground(colour::Blue);
    console.gotoXY(grid::kNameColumn, grid::kHeaderLine);
    writeField(console, document.patternNames[p], sizeof document.patternNames[p], 20);
    console.gotoXY(grid::kNumberColumn, grid::kHeaderLine);
    console.writeFormatted("Ptn %d", p + 1);

    console.setWindow(2, grid::kTop, grid::kRight, grid::kBottom);
    console.setTextColor(colour::Yellow);
    const int stride = strideOf(document.quantization);
    for (int i = 0; i < grid::kLines; ++i)
        drawRowLine(grid::kLines - i, topRow - grid::kLowestTopRow + i, stride);

    console.setWindow(grid::kLeft, grid::kTop, grid::kRight, grid::kBottom);
}

void EditorScreen::drawRowLine(int line, int row, int stride) {
    const InstrumentSlot& slot = document.instruments[row];
    console.gotoXY(1, line);
    writeField(console, slot.name, sizeof slot.name, 10);
    console.writeFormatted(" %d ", slot.key);
    // Every cell is written: those off the stride blank, so nothing of an earlier drawing at a
    // finer stride, or of another pattern, stays between them. A long key line runs into the
    // first cells and is overwritten here.
    const uint8_t* cells = document.patterns[document.currentPattern][row];
    for (int s = 0; s < kSteps; ++s) {
        console.gotoXY(s + 15, line);
        console.putCharInPlace(s % stride == 0 ? cellGlyph(cells[s]) : ' ');
    }
}

void EditorScreen::moveCursor(int command, int quantization) {
    const int stride = strideOf(quantization);
    const int x = console.whereX(), y = console.whereY();
    switch (command) {
        case scan::Home:
            console.gotoXY(1, 1);
            break;
        case scan::Up:
            if (y == 1 && topRow < grid::kHighestTopRow)
                scrollGridUp();
            else
                console.gotoXY(x, y - 1);
            break;
        case scan::Left:
            console.gotoXY(x - stride, y);
            break;
        case scan::Right:
            console.gotoXY(x + stride, y);
            break;
        case scan::End:
            console.gotoXY(65 - stride, grid::kLines);
            break;
        case scan::Down:
            if (y == grid::kLines && topRow > grid::kLowestTopRow)
                scrollGridDown();
            else
                console.gotoXY(x, y + 1);
            break;
        default:
            break;
    }
}

void EditorScreen::scrollGridUp() {
    drawGrid(topRow + 1);
}

void EditorScreen::scrollGridDown() {
    TextState saved = console.saveTextState();
    drawGrid(topRow - 1);
    console.gotoXY(saved.cursorX, saved.cursorY);
}

// Both positions are taken from the cursor's place on the screen and kept inside the grid, so
// an edit can never reach outside the pattern whatever window is current.
int EditorScreen::rowUnderCursor() const {
    TextState state = console.saveTextState();
    int line = std::clamp(state.top + state.cursorY - grid::kTop, 1, grid::kLines);
    return std::clamp(topRow - line + 1, 0, kRows - 1);
}

int EditorScreen::stepUnderCursor() const {
    TextState state = console.saveTextState();
    int column = state.left + state.cursorX - grid::kLeft;
    return std::clamp(column - 1, 0, kSteps - 1);
}

}  // namespace kv
