/*
 * Checks that a framed popup draws itself with a shadow, makes its inside the current window, and
 * on close puts back the cells, window, attribute, cursor position and hidden cursor it found.
 * Most cases first fill the screen with known letters and record a snapshot and text state, then
 * compare after closing. Popups that overlap must close in reverse order, because the later one
 * has saved cells that belong to the earlier one. The last case draws bare frames without a popup
 * object.
 */
#include "ui/popup_window.h"

#include <gtest/gtest.h>

#include "support/console_test.h"

namespace kv {
namespace {

using PopupWindowTest = ConsoleTest;

TEST_F(PopupWindowTest, OpenDrawsShadowAndFrameAndLeavesTheInsideCurrent) {
    fillScreen();
    console.setTextAttribute(0x4E);
    PopupWindow popup;
    popup.open(console, 10, 5, 20, 9, colour::Cyan, colour::Yellow);

    EXPECT_EQ(row(5, 10, 20), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(row(7, 10, 20), "\xBA         \xBA");
    EXPECT_EQ(row(9, 10, 20), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
    for (int c = 10; c <= 20; ++c) EXPECT_EQ(console.cellAt(c, 5).attr, 0x3E);
    // The shadow: black background, the foreground of the attribute before open.
    for (int line = 6; line <= 10; ++line) EXPECT_EQ(console.cellAt(21, line).attr, 0x0E);
    for (int c = 11; c <= 21; ++c) EXPECT_EQ(console.cellAt(c, 10).attr, 0x0E);
    EXPECT_EQ(console.cellAt(21, 10).ch, ' ');
    // The saved rectangle's last column and line are not drawn on.
    EXPECT_EQ(console.cellAt(22, 7).ch, 'A' + (6 * 80 + 21) % 26);
    // The cell below the frame's left corner keeps its letter, since the shadow starts one column
    // further right.
    EXPECT_EQ(console.cellAt(10, 10).ch, 'A' + (9 * 80 + 9) % 26);

    // Left, top, right and bottom of the window, then attribute and cursor. Cyan (3) behind yellow
    // (14) gives 0x3E.
    expectTextState({11, 6, 19, 8, 0x3E, 1, 1});
    EXPECT_EQ(popup.savedLeft, 10);
    EXPECT_EQ(popup.savedRight, 22);
    EXPECT_EQ(popup.savedBottom, 11);
}

TEST_F(PopupWindowTest, CloseGivesBackEveryCellWindowAttributeAndCursor) {
    fillScreen();
    console.setWindow(3, 4, 70, 20);
    console.setTextAttribute(0x9A);
    console.gotoXY(17, 6);
    auto before = snapshot();
    TextState state = console.saveTextState();

    PopupWindow popup;
    popup.open(console, 30, 8, 60, 15, colour::Red, colour::White);
    // These 48 characters do not fit in the 29 columns inside the frame.
    console.writeText("scribble all over the inside of the popup window");
    popup.close(console);

    EXPECT_EQ(snapshot(), before);
    expectTextState(state);
    EXPECT_FALSE(popup.isOpen());
}

TEST_F(PopupWindowTest, StackedPopupsCloseLastOpenedFirst) {
    fillScreen();
    console.setWindow(16, 5, 79, 18);
    console.setTextAttribute(0x1E);
    console.gotoXY(9, 4);
    auto before = snapshot();
    TextState state = console.saveTextState();

    PopupWindow menu, chooser;
    menu.open(console, 32, 2, 47, 11, colour::Cyan, colour::Yellow);
    // Moves the cursor off its home position, so that closing the second popup must restore a
    // position and not just reset it.
    console.gotoXY(3, 4);
    auto withMenu = snapshot();
    TextState menuInside = console.saveTextState();
    chooser.open(console, 35, 7, 49, 15, colour::LightGrey, colour::Black);
    console.writeText("1)  1/8");
    chooser.close(console);
    EXPECT_EQ(snapshot(), withMenu);
    expectTextState(menuInside);
    menu.close(console);
    EXPECT_EQ(snapshot(), before);
    expectTextState(state);

    // The same object opens again.
    menu.open(console, 1, 2, 15, 14, colour::Cyan, colour::Yellow);
    menu.close(console);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PopupWindowTest, AParkedCursorIsParkedAgainAfterClose) {
    console.gotoXY(5, 5);
    console.hideCursor();
    PopupWindow popup;
    popup.open(console, 25, 10, 60, 12, colour::Red, colour::White);
    popup.close(console);
    // The cursor is judged on the screen the terminal shows, so the console is presented first.
    console.present();
    EXPECT_FALSE(terminal.shown().cursorVisible);
}

TEST_F(PopupWindowTest, FramesReachingTheLastColumnAndLineNeverScroll) {
    struct Case {
        int left, top, right, bottom;
    } cases[] = {
        {1, 4, 80, 19}, {40, 20, 80, 24}, {1, 20, 39, 24}, {1, 1, 80, 25}, {70, 23, 80, 25}};
    for (const Case& c : cases) {
        fillScreen();
        console.setTextAttribute(0x1E);
        PopupWindow::drawFrame(console, c.left, c.top, c.right, c.bottom);
        // Both edges count: columns 40 to 80 make a width of 41.
        const int w = c.right - c.left + 1;
        std::string top = frameLine('\xC9', '\xCD', '\xBB', w);
        std::string bottom = frameLine('\xC8', '\xCD', '\xBC', w);
        EXPECT_EQ(row(c.top, c.left, c.right), top) << c.left << "," << c.top;
        EXPECT_EQ(row(c.bottom, c.left, c.right), bottom) << c.left << "," << c.top;
        for (int line = c.top + 1; line < c.bottom; ++line) {
            EXPECT_EQ(row(line, c.left, c.right), frameLine('\xBA', ' ', '\xBA', w));
            EXPECT_EQ(console.cellAt(c.right, line).attr, 0x1E);
        }
        // A frame at column 1 has no neighbour on its left to check.
        if (c.left > 1) {
            EXPECT_EQ(console.cellAt(c.left - 1, c.top).ch,
                      'A' + ((c.top - 1) * 80 + c.left - 2) % 26);
        }
        TextState inside = console.saveTextState();
        EXPECT_EQ(inside.left, c.left + 1);
        EXPECT_EQ(inside.bottom, c.bottom - 1);
        EXPECT_EQ(console.whereX(), 1);
        EXPECT_EQ(console.whereY(), 1);
    }
}

}  // namespace
}  // namespace kv
