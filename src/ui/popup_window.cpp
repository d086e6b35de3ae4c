/*
 * Puts framed boxes on the screen and takes them off again. open saves the console state and the
 * covered cells before it draws; close writes the cells back, then the state, so each open needs
 * its close. A non-empty savedCells is the mark of an open window. drawFrame and restoreTextState
 * also serve callers that have no popup object.
 */
#include "ui/popup_window.h"

#include <new>

#include "ui/out_of_memory.h"

namespace kv {

namespace {
constexpr uint8_t kTopLeft = 0xC9, kHorizontal = 0xCD, kTopRight = 0xBB, kVertical = 0xBA,
                  kBottomLeft = 0xC8, kBottomRight = 0xBC;
}  // namespace

void PopupWindow::open(ConsoleScreen& console, int16_t left, int16_t top, int16_t right,
                       int16_t bottom, int16_t background, int16_t foreground) {
    savedState = console.saveTextState();
    // Two columns and two lines more than the box itself: a box of 25..60 by 10..12 takes 38 * 5 =
    // 190 cells, 380 bytes.
    size_t cells = static_cast<size_t>(right - left + 3) * static_cast<size_t>(bottom - top + 3);
    try {
        savedCells.assign(cells * 2, 0);
    } catch (const std::bad_alloc&) {
        // Does not return, so the copy below finds a buffer of full size; nothing has been drawn
        // yet.
        reportOutOfMemory();
    }
    console.copyFromScreen(left, top, right + 2, bottom + 2, savedCells.data());

    // The shadow: the frame covers all of it but its right column and its bottom line.
    console.setWindow(left + 1, top + 1, right + 1, bottom + 1);
    console.setTextBackground(colour::DarkGrey);
    console.clearWindow();

    savedLeft = left;
    savedTop = top;
    savedRight = static_cast<int16_t>(right + 2);
    savedBottom = static_cast<int16_t>(bottom + 2);
    console.setTextBackground(background);
    console.setTextColor(foreground);
    drawFrame(console, left, top, right, bottom);
    console.gotoXY(1, 1);
    console.countPopup(+1);
}

void PopupWindow::close(ConsoleScreen& console) {
    if (savedCells.empty()) return;
    console.copyToScreen(savedLeft, savedTop, savedRight, savedBottom, savedCells.data());
    restoreTextState(console, savedState);
    // The swap frees the memory and leaves savedCells empty, which makes a second close do
    // nothing.
    std::vector<uint8_t>().swap(savedCells);
    console.countPopup(-1);
}

void PopupWindow::drawFrame(ConsoleScreen& console, int left, int top, int right, int bottom) {
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    console.setWindow(left, top, right, bottom);
    console.clearWindow();
    // The right-hand column goes in place: written, the last cell would scroll the window.
    console.writeChar(kTopLeft);
    for (int i = 0; i < w - 2; ++i) console.writeChar(kHorizontal);
    console.putCharInPlace(kTopRight);
    for (int line = 2; line < h; ++line) {
        console.gotoXY(1, line);
        console.putCharInPlace(kVertical);
        console.gotoXY(w, line);
        console.putCharInPlace(kVertical);
    }
    console.gotoXY(1, h);
    console.writeChar(kBottomLeft);
    for (int i = 0; i < w - 2; ++i) console.writeChar(kHorizontal);
    console.putCharInPlace(kBottomRight);
    console.setWindow(left + 1, top + 1, right - 1, bottom - 1);
}

void restoreTextState(ConsoleScreen& console, const TextState& state) {
    console.setTextAttribute(state.attribute);
    console.setWindow(state.left, state.top, state.right, state.bottom);
    // cursorY counts from the window's top, so the screen line is top + cursorY - 1: top 5 and
    // cursorY 22 give 26, below a 25-line screen.
    const bool parked = state.top + state.cursorY - 1 > kScreenLines;
    if (parked)
        console.hideCursor();
    else
        console.gotoXY(state.cursorX, state.cursorY);
}

}  // namespace kv
