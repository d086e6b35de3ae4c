#include "editor/editor_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "editor/cell_glyph.h"
#include "song/groove_timing.h"

namespace kv {

namespace {

// Writes a fixed-size text field from the document as glyphs, up to its first zero, padded with
// blanks to width: names come from files, so no byte of them may act as a control character.
void writeField(ConsoleScreen& console, const char* text, size_t size, size_t width) {
    size_t length = strnlen(text, size);
    console.writeGlyphs(text, length);
    for (size_t i = length; i < width; ++i) console.writeChar(' ');
}

constexpr uint8_t kFrameLine = 0xCD;  // the frame's double horizontal line
constexpr int kTopFrameLine = grid::kTop - 1, kBottomFrameLine = grid::kBottom + 1;
// Blank on the original's bottom line; live play's notices take the place while they show.
constexpr int kVelocityColumn = 2, kVelocityWidth = 7;

// A muted row is dimmed; one that is silent only beside a solo is dimmed less.
constexpr uint8_t kMutedRowColour = colour::DarkGrey, kUnsoloedRowColour = colour::Brown;
constexpr uint8_t kSoloMark = 0x10;  // a triangle pointing right, before the row's key

int lengthOf(const SongDocument& document) {
    return std::clamp<int>(document.groove[document.currentPattern & 7].length, 1, kSteps);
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

    // The marks follow the pattern's grid and length; under a popup they wait for the next draw.
    const PatternGroove& groove = document.groove[p & 7];
    if (console.openPopups() == 0 && marksDrawn_ &&
        (groove.grid != marked_.grid || groove.length != marked_.length))
        drawStepMarks();

    console.setWindow(2, grid::kTop, grid::kRight, grid::kBottom);
    const int stride = document.stride();
    for (int i = 0; i < grid::kLines; ++i)
        drawRowLine(grid::kLines - i, topRow - grid::kLowestTopRow + i, stride);
    console.setTextColor(colour::Yellow);

    console.setWindow(grid::kLeft, grid::kTop, grid::kRight, grid::kBottom);
}

void EditorScreen::drawRowLine(int line, int row, int stride) {
    const InstrumentSlot& slot = document.instruments[row];
    const uint8_t rowColour = document.rowSound[row].muted ? kMutedRowColour
                              : document.rowSounds(row)    ? colour::Yellow
                                                           : kUnsoloedRowColour;
    console.setTextColor(rowColour);
    console.gotoXY(1, line);
    writeField(console, slot.name, sizeof slot.name, 10);
    console.writeChar(document.rowSound[row].soloed ? kSoloMark : ' ');
    console.writeFormatted("%d ", slot.key);
    // Every cell is written: those off the stride or past the pattern's length blank, so
    // nothing of an earlier drawing at a finer stride, or of another pattern, stays between
    // them. A long key line runs into the first cells and is overwritten here.
    const uint8_t* cells = document.patterns[document.currentPattern][row];
    const int length = lengthOf(document);
    // The cells keep the colours they stand in, as the original draws them, until a row is dimmed
    // on this line; from then on the line's cells take the row's colours.
    const bool coloured = rowColour != colour::Yellow || colouredLines_[line - 1];
    colouredLines_[line - 1] = coloured;
    const uint8_t attribute = static_cast<uint8_t>(colour::Blue << 4 | rowColour);
    for (int s = 0; s < kSteps; ++s) {
        const uint8_t glyph = s % stride == 0 && s < length ? cellGlyph(cells[s]) : ' ';
        console.gotoXY(s + 15, line);
        if (coloured) {
            const uint8_t cell[2] = {glyph, attribute};
            console.copyToScreen(grid::kLeft + s, grid::kTop - 1 + line, grid::kLeft + s,
                                 grid::kTop - 1 + line, cell);
        } else {
            console.putCharInPlace(glyph);
        }
    }
}

void EditorScreen::moveCursor(int command, int quantization) {
    const int stride = stepCells(document.groove[document.currentPattern & 7].grid,
                                 static_cast<int16_t>(quantization));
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
            // Not past the pattern's last cell (the original's 64 end at the window's edge).
            if (x - 1 + stride < lengthOf(document)) console.gotoXY(x + stride, y);
            break;
        case scan::End:
            console.gotoXY((lengthOf(document) - 1) / stride * stride + 1, grid::kLines);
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

bool EditorScreen::cursorInPattern() const {
    return stepUnderCursor() < lengthOf(document);
}

void EditorScreen::drawStepMarks() {
    const PatternGroove& groove = document.groove[document.currentPattern & 7];
    const int quarter = groove.cellsPerBar() / 4;
    const int part = groove.grid == PatternGrid::Triplet ? quarter / 3 : quarter / 2;
    const int length = lengthOf(document);
    // Step s stands at column 16 + s: double marks over each quarter, single over the parts.
    for (const int line : {kTopFrameLine, kBottomFrameLine}) {
        const bool top = line == kTopFrameLine;
        for (int s = 0; grid::kLeft + s < kScreenColumns; ++s) {
            const int column = grid::kLeft + s;
            uint8_t ch = kFrameLine;
            if (s < length && s % quarter == 0)
                ch = top ? 0xCB : 0xCA;
            else if (s < length && s % part == 0)
                ch = top ? 0xD1 : 0xCF;
            const uint8_t cell[2] = {ch, console.cellAt(column, line).attr};
            console.copyToScreen(column, line, column, line, cell);
        }
    }
    marked_ = groove;
    marksDrawn_ = true;
}

std::string EditorScreen::hitVelocityText() const {
    if (!showVelocity || !cursorInPattern()) return "";
    const int cell =
        document.patterns[document.currentPattern & 7][rowUnderCursor()][stepUnderCursor()];
    return cell != 0 ? "Vel " + std::to_string(cell) : "";
}

void EditorScreen::showHitVelocity() {
    if (!showVelocity || velocityCovered || console.openPopups() > 0) return;
    std::string text = hitVelocityText();
    text.resize(kVelocityWidth, ' ');
    for (int i = 0; i < kVelocityWidth; ++i) {
        const int column = kVelocityColumn + i;
        const uint8_t bytes[2] = {static_cast<uint8_t>(text[i]),
                                  console.cellAt(column, kScreenLines).attr};
        console.copyToScreen(column, kScreenLines, column, kScreenLines, bytes);
    }
}

int EditorScreen::stepUnderCursor() const {
    TextState state = console.saveTextState();
    int column = state.left + state.cursorX - grid::kLeft;
    return std::clamp(column - 1, 0, kSteps - 1);
}

}  // namespace kv
