#pragma once
#include <cstdint>
#include <vector>

#include "ui/console_screen.h"

namespace kv {

// A framed, shadowed box over the screen that gives back what it covered when it closes: the
// cells, the window, the attribute and the cursor. One object holds one open popup at a time;
// popups on different objects stack and close last-opened first.
class PopupWindow {
  public:
    /// Saves the cells of (left, top)-(right + 2, bottom + 2) and the console state, draws the
    /// black shadow and the frame in background/foreground, and leaves the inside as the window
    /// with the cursor at 1,1. Callers keep right + 2 <= 80 and bottom + 2 <= 25.
    void open(ConsoleScreen& console, int16_t left, int16_t top, int16_t right, int16_t bottom,
              int16_t background, int16_t foreground);
    /// Gives back the cells, the window, the attribute and the cursor; the object may be opened
    /// again. Does nothing on a closed window.
    void close(ConsoleScreen& console);
    /// True from open to close.
    bool isOpen() const { return !savedCells.empty(); }

    /// Draws a double-line frame on the border of the rectangle in the current attribute,
    /// clearing its inside, and leaves the inside as the window with the cursor at 1,1. Never
    /// scrolls, also for frames that reach column 80 or line 25.
    static void drawFrame(ConsoleScreen& console, int left, int top, int right, int bottom);

    int16_t savedLeft = 0, savedTop = 0, savedRight = 0, savedBottom = 0;  // screen coordinates
    std::vector<uint8_t> savedCells;  // character and attribute per cell, row by row
    TextState savedState;
};

/// Puts a console state back in the order attribute, window, cursor; a cursor that was parked
/// below the screen is parked again.
void restoreTextState(ConsoleScreen& console, const TextState& state);

}  // namespace kv
