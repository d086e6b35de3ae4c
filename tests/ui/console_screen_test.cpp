/*
 * Checks the text console's windows, cursor, colours, line operations and key reading. Each test
 * drives the console and then reads cells back from it, or the last image from the scripted
 * terminal when the result shows only after present. Cursor positions count from 1 within the
 * current window, while cellAt, row and the copy calls use positions on the whole screen. Keys
 * must be scripted before the call that reads them.
 */
#include "ui/console_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/event_wait.h"
#include "support/console_test.h"
#include "support/script_terminal.h"

namespace kv {
namespace {

using ConsoleFixture = ConsoleTest;

TEST_F(ConsoleFixture, WritingPastTheRightEdgeWrapsAndPastTheBottomScrolls) {
    console.setWindow(10, 5, 14, 6);  // 5 x 2
    console.writeText("abcdefghij");  // fills both lines exactly, then scrolls
    EXPECT_EQ(row(5, 10, 14), "fghij");
    EXPECT_EQ(row(6, 10, 14), "     ");
    EXPECT_EQ(console.whereX(), 1);
    EXPECT_EQ(console.whereY(), 2);
    EXPECT_EQ(console.cellAt(9, 5).ch, ' ');  // outside the window untouched
}

TEST_F(ConsoleFixture, ControlCharactersMoveTheCursor) {
    struct Case {
        const char* text;
        int x, y;
    } cases[] = {
        {"ab\n", 3, 2}, {"ab\r", 1, 1}, {"ab\b", 2, 1}, {"\b", 1, 1}, {"ab\n\rc", 2, 2},
    };
    // A line feed keeps the column and a carriage return keeps the line. In the last case "ab"
    // leaves the cursor at 3,1, the line feed moves it to 3,2, the return to 1,2, and "c" to 2,2.
    // Backspace stops at column 1.
    for (const Case& c : cases) {
        console.setWindow(1, 1, 80, 25);
        console.clearWindow();
        console.writeText(c.text);
        EXPECT_EQ(console.whereX(), c.x) << c.text;
        EXPECT_EQ(console.whereY(), c.y) << c.text;
    }
    console.writeText("\a");
    EXPECT_EQ(terminal.beeps(), 1);
}

TEST_F(ConsoleFixture, PutCharInPlaceNeverScrollsAndKeepsAttributeAndCursor) {
    console.setTextAttribute(0x1E);
    console.clearWindow();
    console.setWindow(1, 1, 80, 25);
    console.gotoXY(80, 25);
    // Differs from the attribute the screen was cleared with, so the check below can tell a kept
    // 0x1E from a newly written one.
    console.setTextAttribute(0x4F);
    console.putCharInPlace('X');
    EXPECT_EQ(console.cellAt(80, 25).ch, 'X');
    EXPECT_EQ(console.cellAt(80, 25).attr, 0x1E);
    EXPECT_EQ(console.whereX(), 80);
    EXPECT_EQ(console.whereY(), 25);
    console.gotoXY(1, 1);
    console.writeChar('T');
    console.gotoXY(80, 25);
    console.writeChar('L');  // the last cell: the window scrolls
    EXPECT_EQ(console.cellAt(1, 1).ch, ' ');
    EXPECT_EQ(console.cellAt(80, 24).ch, 'L');
}

TEST_F(ConsoleFixture, GotoOutsideTheWindowAndBadWindowsAreIgnored) {
    console.setWindow(5, 5, 10, 8);
    console.gotoXY(3, 2);
    console.gotoXY(7, 1);
    console.gotoXY(0, 1);
    console.gotoXY(1, 5);
    EXPECT_EQ(console.whereX(), 3);
    EXPECT_EQ(console.whereY(), 2);
    // The right edge lies left of the left edge here; the next two calls reach beyond columns 1 to
    // 80. The earlier window stays in force after each.
    console.setWindow(10, 5, 9, 8);
    console.setWindow(1, 1, 81, 25);
    console.setWindow(0, 1, 80, 25);
    TextState state = console.saveTextState();
    EXPECT_EQ(state.left, 5);
    EXPECT_EQ(state.right, 10);
}

TEST_F(ConsoleFixture, InsertAndDeleteLineWithinTheWindow) {
    console.setWindow(1, 1, 3, 3);
    console.writeText("aaabbbcc");
    console.gotoXY(1, 2);
    console.insertLine();
    EXPECT_EQ(row(1, 1, 3), "aaa");
    EXPECT_EQ(row(2, 1, 3), "   ");
    EXPECT_EQ(row(3, 1, 3), "bbb");
    console.gotoXY(1, 1);
    console.deleteLine();
    EXPECT_EQ(row(1, 1, 3), "   ");
    EXPECT_EQ(row(2, 1, 3), "bbb");
    EXPECT_EQ(row(3, 1, 3), "   ");
}

TEST_F(ConsoleFixture, ColoursSetTheirBitsOnly) {
    console.setTextAttribute(0x00);
    // 10 is binary 1010; its low three bits are 2, which land in the upper half of the attribute
    // as 0x20. Likewise 8 leaves 0 and clears the background, while a text colour of 0x81 also
    // sets the top bit.
    console.setTextBackground(10);  // only the low three bits: green
    EXPECT_EQ(console.textAttribute(), 0x20);
    console.setTextColor(14);
    EXPECT_EQ(console.textAttribute(), 0x2E);
    console.setTextBackground(8);
    EXPECT_EQ(console.textAttribute(), 0x0E);
    console.setTextColor(0x81);
    EXPECT_EQ(console.textAttribute(), 0x81);
}

TEST_F(ConsoleFixture, CopyRoundTripIgnoresTheWindow) {
    console.writeText("hello");
    // Five columns by two lines, two bytes a cell: the character first, then its attribute.
    uint8_t cells[2 * 5 * 2];
    console.setWindow(40, 10, 50, 12);
    console.copyFromScreen(1, 1, 5, 2, cells);
    EXPECT_EQ(cells[0], 'h');
    EXPECT_EQ(cells[1], 0x07);
    console.copyToScreen(70, 24, 74, 25, cells);
    EXPECT_EQ(row(24, 70, 74), "hello");
}

TEST_F(ConsoleFixture, FormatsAreThoseOfPrintf) {
    console.writeFormatted("[%-6s][%4s][%d]", "ab", "cd", 42);
    EXPECT_EQ(row(1, 1, 20), "[ab    ][  cd][42]  ");
}

TEST_F(ConsoleFixture, WaitKeyDropsTypedAheadKeys) {
    // This key is already waiting and gets dropped; the scripted 'y' arrives only once the console
    // waits, so it survives.
    terminal.typeAhead(keyForChar('x'));
    terminal.type(keyForChar('y'));
    EXPECT_EQ(charOf(console.waitKey()), 'y');
}

TEST_F(ConsoleFixture, ReadCharGivesZeroThenTheScanCodeOfAnExtendedKey) {
    terminal.type(makeKey(scan::F1, 0));
    terminal.type(keyForChar('a'));
    // One key press takes two reads here. The final 'a' shows that the second read used up the
    // scan code and left nothing behind.
    EXPECT_EQ(console.readChar(), 0);
    EXPECT_EQ(console.readChar(), scan::F1);
    EXPECT_EQ(console.readChar(), 'a');
}

TEST_F(ConsoleFixture, ReadDigitSkipsBlanksAndHandsAnotherKeyOn) {
    terminal.typeText(" \r7");
    EXPECT_EQ(console.readDigit(), 7);
    // A key that is no digit ends the call without a number and stays available to the next read.
    terminal.typeText("q");
    EXPECT_EQ(console.readDigit(), std::nullopt);
    EXPECT_EQ(console.readChar(), 'q');
}

TEST_F(ConsoleFixture, KeyAvailableLeavesTheKey) {
    terminal.type(keyForChar('k'), 5 * kMillisecond);
    EXPECT_FALSE(console.keyAvailable());
    // Brings the clock to exactly the moment the key is due, which already counts as arrived.
    clock.advance(5 * kMillisecond);
    EXPECT_TRUE(console.keyAvailable());
    EXPECT_EQ(console.readChar(), 'k');
}

TEST_F(ConsoleFixture, HideCursorParksItUntilTheNextMove) {
    console.hideCursor();
    console.present();
    EXPECT_FALSE(terminal.shown().cursorVisible);
    console.gotoXY(3, 3);
    console.present();
    EXPECT_TRUE(terminal.shown().cursorVisible);
}

// The terminal compares only the lines whose marks changed since it drew them: every way of
// writing a cell marks its line anew, or a change would never reach the screen.
TEST_F(ConsoleFixture, EveryWriteMarksTheLinesItChanges) {
    const uint8_t cells[] = {'A', 0x1E, 'B', 0x1E, 'C', 0x1E, 'D', 0x1E};
    const struct {
        const char* what;
        std::function<void(ConsoleScreen&)> write;
    } cases[] = {
        {"text", [](ConsoleScreen& c) { c.writeText("xy"); }},
        {"text wrapping onto the next line", [](ConsoleScreen& c) { c.writeText("0123456789"); }},
        {"glyphs", [](ConsoleScreen& c) { c.writeGlyphs("\x10\x11", 2); }},
        {"a character in place", [](ConsoleScreen& c) { c.putCharInPlace('z'); }},
        {"a line inserted", [](ConsoleScreen& c) { c.insertLine(); }},
        {"a line deleted", [](ConsoleScreen& c) { c.deleteLine(); }},
        {"a scroll at the window's bottom",
         [](ConsoleScreen& c) {
             c.gotoXY(1, 6);
             c.writeText("\n");
         }},
        {"the window cleared", [](ConsoleScreen& c) { c.clearWindow(); }},
        {"cells copied in", [&](ConsoleScreen& c) { c.copyToScreen(5, 8, 6, 9, cells); }},
    };
    for (const auto& c : cases) {
        fillScreen();
        console.setWindow(10, 5, 17, 10);
        // From column 3 of an 8 column window, ten characters put six on this line and four on the
        // next, so the wrapping case changes two lines.
        console.gotoXY(3, 2);
        // A copy by value, so the write below cannot change it.
        const ScreenImage before = console.image();
        c.write(console);
        const ScreenImage& after = console.image();
        int changed = 0;
        for (int y = 0; y < kScreenLines; ++y) {
            if (std::memcmp(before.cells[y], after.cells[y], sizeof before.cells[y]) == 0) continue;
            ++changed;
            EXPECT_NE(before.lineMarks[y], after.lineMarks[y]) << c.what << ", line " << y + 1;
            EXPECT_NE(after.lineMarks[y], 0u) << c.what;
        }
        // Guards against a case that changes nothing: the loop would skip every line and pass
        // without checking a mark.
        EXPECT_GT(changed, 0) << c.what;
    }
}

}  // namespace
}  // namespace kv
