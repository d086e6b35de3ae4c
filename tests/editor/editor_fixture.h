#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor_screen.h"
#include "host/event_wait.h"
#include "support/console_test.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

namespace kv {

// The console fixture with a document whose rows are named "Row r" with key 35 + r, and the grid
// area cleared yellow on blue as the main screen's frame leaves it.
struct EditorFixture : ConsoleTest {
    SongDocument document;
    EditorScreen editor{console, document};

    EditorFixture() {
        for (int row = 0; row < kSlots; ++row) {
            std::snprintf(document.instruments[row].name, sizeof document.instruments[row].name,
                          "Row %d", row);
            document.instruments[row].key = static_cast<int16_t>(35 + row);
        }
        for (int p = 0; p < kPatterns; ++p)
            std::snprintf(document.patternNames[p], sizeof document.patternNames[p], "Pattern %d",
                          p + 1);
        document.rebuildKeyRowMap();
        console.setTextAttribute(0x1E);
        console.setWindow(2, 5, 79, 18);
        console.clearWindow();
    }

    /// The characters of a screen line from one column to another.
    std::string text(int line, int from, int to) const { return row(line, from, to); }
    /// The character of step s on grid line L.
    uint8_t cell(int line, int step) const { return console.cellAt(16 + step, 4 + line).ch; }
    /// Puts the cursor on a step of a grid line.
    void placeCursor(int line, int step) { console.gotoXY(step + 1, line); }
};

}  // namespace kv
