#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/event_wait.h"
#include "support/recording_terminal.h"
#include "support/script_terminal.h"
#include "ui/console_screen.h"

namespace kv {

/// A frame line of a width: its two ends and the character between them.
inline std::string frameLine(char first, char middle, char last, int width) {
    std::string s(static_cast<size_t>(width), middle);
    s.front() = first;
    s.back() = last;
    return s;
}

// A console on the test terminal with a manual clock and the event wait over them, and readers
// of its cells. The fixtures of the screens and of the MIDI side build on it.
struct ConsoleTest : ::testing::Test {
    ManualClock clock;
    EventWait events{clock};
    RecordingTerminal terminal;
    ConsoleScreen console{terminal, events};
    ConsoleTest() { events.addSource(&terminal); }

    /// The characters of a screen line from one column to another.
    std::string row(int line, int from, int to) const {
        std::string s;
        for (int c = from; c <= to; ++c) s += static_cast<char>(console.cellAt(c, line).ch);
        return s;
    }
    /// Fills the screen with characters and attributes that no drawing makes.
    void fillScreen() {
        std::vector<uint8_t> cells(kScreenColumns * kScreenLines * 2);
        for (size_t i = 0; i < cells.size() / 2; ++i) {
            cells[2 * i] = static_cast<uint8_t>('A' + i % 26);
            cells[2 * i + 1] = static_cast<uint8_t>(i * 7 + 3);
        }
        console.copyToScreen(1, 1, kScreenColumns, kScreenLines, cells.data());
    }
    /// The whole screen, cells and cursor, to compare with an earlier copy.
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> cells(kScreenColumns * kScreenLines * 2);
        console.copyFromScreen(1, 1, kScreenColumns, kScreenLines, cells.data());
        return cells;
    }
    /// Types the keys of a text, each after a millisecond so the screen is shown before each.
    void type(const char* text) {
        for (const char* p = text; *p; ++p) terminal.type(keyForChar(*p), kMillisecond);
    }
    /// Types an extended key (character 0).
    void typeExtended(uint8_t scanCode) { terminal.type(makeKey(scanCode, 0), kMillisecond); }
    /// Checks the console's window, attribute and cursor (in the window) against a state.
    void expectTextState(const TextState& want) const {
        const TextState now = console.saveTextState();
        EXPECT_EQ(now.left, want.left);
        EXPECT_EQ(now.top, want.top);
        EXPECT_EQ(now.right, want.right);
        EXPECT_EQ(now.bottom, want.bottom);
        EXPECT_EQ(now.attribute, want.attribute);
        EXPECT_EQ(now.cursorX, want.cursorX);
        EXPECT_EQ(now.cursorY, want.cursorY);
    }
};

}  // namespace kv
