#pragma once
#include <cstdint>

namespace kv {

constexpr int kScreenColumns = 80;
constexpr int kScreenLines = 25;

// One cell of the text screen: a code page 437 character and a PC attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

// What a terminal shows: the 80 x 25 cells and the cursor, 1-based screen coordinates.
struct ScreenImage {
    ScreenCell cells[kScreenLines][kScreenColumns];
    int cursorColumn = 1;
    int cursorLine = 1;
    bool cursorVisible = true;
};

}  // namespace kv
