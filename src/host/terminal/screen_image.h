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
    // For each line, the write that left it as it is: a line with the same mark in two images
    // (copies of one another) holds the same cells, so a terminal need not compare them. Marks
    // never repeat; 0 says nothing and the cells are compared.
    uint64_t lineMarks[kScreenLines]{};
    int cursorColumn = 1;
    int cursorLine = 1;
    bool cursorVisible = true;
};

}  // namespace kv
