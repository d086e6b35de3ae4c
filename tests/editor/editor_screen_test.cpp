#include "editor/editor_screen.h"

#include <gtest/gtest.h>

#include "app/command_code.h"
#include "editor/cell_glyph.h"
#include "editor_fixture.h"

namespace kv {
namespace {

struct EditorScreenTest : EditorFixture {};

// The values stand on both sides of each threshold: 60 and 61, 90 and 91. A velocity above 127,
// which a byte can hold, still gets the densest glyph.
TEST(CellGlyph, ShadesByVelocity) {
    const struct {
        int velocity;
        uint8_t glyph;
    } cases[] = {{0, '.'},   {1, 0xB0},  {60, 0xB0},  {61, 0xB1},
                 {90, 0xB1}, {91, 0xB2}, {127, 0xB2}, {255, 0xB2}};
    for (const auto& c : cases) EXPECT_EQ(cellGlyph(c.velocity), c.glyph) << c.velocity;
}

TEST_F(EditorScreenTest, DrawsHeaderRowLinesAndCellsWithTheHighestRowOnTop) {
    document.currentPattern = 2;
    std::strcpy(document.patternNames[2], "Funk");
    document.patterns[2][0][0] = 127;
    document.patterns[2][13][63] = 60;
    document.patterns[2][5][8] = 90;
    editor.drawGrid(13);

    EXPECT_EQ(text(3, 30, 49), "Funk                ");
    EXPECT_EQ(text(3, 75, 79), "Ptn 3");
    EXPECT_EQ(console.cellAt(30, 3).attr, 0x1F);
    EXPECT_EQ(text(18, 2, 16), "Row 0      35 \xB2");  // row 0 on the bottom line
    EXPECT_EQ(text(5, 2, 15), "Row 13     48 ");
    EXPECT_EQ(cell(1, 63), 0xB0);
    EXPECT_EQ(cell(14 - 5, 8), 0xB1);
    EXPECT_EQ(cell(14 - 5, 9), '.');
    EXPECT_EQ(console.cellAt(79, 5).attr, 0x1E);
    // The grid window is current with the cursor on step 0 of the top line.
    TextState state = console.saveTextState();
    EXPECT_EQ(state.left, 16);
    EXPECT_EQ(state.top, 5);
    EXPECT_EQ(state.right, 79);
    EXPECT_EQ(state.bottom, 18);
    EXPECT_EQ(console.whereX(), 1);
    EXPECT_EQ(console.whereY(), 1);
    EXPECT_EQ(editor.topRow, 13);
}

TEST_F(EditorScreenTest, CellsOffTheStrideAreBlankedSoNoStaleCellsStay) {
    document.patterns[0][0][3] = 127;
    editor.drawGrid(13);
    EXPECT_EQ(cell(14, 3), 0xB2);
    document.quantization = 2;  // 1/8: every eighth step
    editor.drawGrid(13);
    EXPECT_EQ(text(18, 16, 32), ".       .       .");
    // The hit of 127 is still in the document; only its cell is blank, since step 3 is no multiple
    // of 8.
    EXPECT_EQ(cell(14, 3), ' ');
    document.quantization = 16;
    document.currentPattern = 1;  // an empty pattern drawn over a full one
    editor.drawGrid(13);
    EXPECT_EQ(cell(14, 3), '.');
}

TEST_F(EditorScreenTest, LongKeyRunsIntoTheFirstCellsWhichTheCellsOverwrite) {
    document.instruments[0].key = 100;
    document.instruments[1].key = -32768;
    document.quantization = 4;
    editor.drawGrid(13);
    EXPECT_EQ(text(18, 2, 16), "Row 0      100.");
    // The key's six characters would take columns 13 to 18. The cells start at column 16, so the
    // dot of step 0 replaces the 7, and the blanks of steps 1 and 2 replace the 6 and the 8.
    EXPECT_EQ(text(17, 2, 20), "Row 1      -32.   .");
}

TEST_F(EditorScreenTest, NamesFromFilesAreShownAsGlyphsAndKeptInTheirFields) {
    // The ten characters fill the name's columns, so reading on past them would show before the
    // key. The line feed and carriage return must not move the cursor.
    std::memcpy(document.instruments[0].name, "Ki\nck\rXYZW", 10);  // no terminating zero
    std::memset(document.patternNames[0], 'N', 20);
    document.patternNames[0][3] = '\b';
    editor.drawGrid(13);
    EXPECT_EQ(text(18, 2, 15), "Ki\nck\rXYZW 35 ");
    EXPECT_EQ(text(3, 30, 49), "NNN\bNNNNNNNNNNNNNNNN");
    EXPECT_EQ(text(3, 50, 51), "  ");
}

// The cursor at the edges: each row starts on a grid line and step, moves once, and says where
// the cursor and the top row are afterwards.
TEST_F(EditorScreenTest, CursorMovesWithTheStrideAndStopsAtTheEdges) {
    using namespace command;
    // The stride is 16 / quantization steps. A move that would leave 0..63 is dropped, not
    // shortened: at quantization 8 the stride is 2, so Left from step 1 stays there. End goes to
    // 64 less the stride, 56 at quantization 2. Scrolling up returns to step 0, while scrolling
    // down keeps the step; topRow stays within 13..24.
    const struct {
        int quantization, topRow, line, step;
        CommandCode move;
        int wantLine, wantStep, wantTopRow;
    } cases[] = {
        {16, 13, 5, 40, CursorHome, 1, 0, 13},    {16, 13, 5, 40, CursorRight, 5, 41, 13},
        {16, 13, 5, 63, CursorRight, 5, 63, 13},  {2, 13, 5, 56, CursorRight, 5, 56, 13},
        {2, 13, 5, 48, CursorRight, 5, 56, 13},   {4, 13, 5, 60, CursorRight, 5, 60, 13},
        {2, 13, 5, 8, CursorLeft, 5, 0, 13},      {16, 13, 5, 0, CursorLeft, 5, 0, 13},
        {8, 13, 5, 1, CursorLeft, 5, 1, 13},      {2, 13, 5, 0, CursorEnd, 14, 56, 13},
        {4, 13, 5, 0, CursorEnd, 14, 60, 13},     {8, 13, 5, 0, CursorEnd, 14, 62, 13},
        {16, 13, 5, 0, CursorEnd, 14, 63, 13},    {16, 13, 5, 7, CursorUp, 4, 7, 13},
        {16, 13, 5, 7, CursorDown, 6, 7, 13},     {16, 13, 14, 7, CursorDown, 14, 7, 13},
        {16, 13, 1, 7, CursorUp, 1, 0, 14},       {16, 20, 1, 33, CursorUp, 1, 0, 21},
        {16, 20, 14, 33, CursorDown, 14, 33, 19}, {16, 24, 1, 33, CursorUp, 1, 33, 24},
        {16, 24, 14, 9, CursorDown, 14, 9, 23},   {16, 13, 5, 9, NoCommand, 5, 9, 13},
    };
    for (const auto& c : cases) {
        document.quantization = static_cast<int16_t>(c.quantization);
        editor.drawGrid(c.topRow);
        placeCursor(c.line, c.step);
        editor.moveCursor(c.move, c.quantization);
        SCOPED_TRACE(testing::Message() << "q " << c.quantization << " top " << c.topRow << " line "
                                        << c.line << " step " << c.step << " move " << c.move);
        EXPECT_EQ(console.whereY(), c.wantLine);
        EXPECT_EQ(editor.stepUnderCursor(), c.wantStep);
        EXPECT_EQ(editor.topRow, c.wantTopRow);
        EXPECT_EQ(editor.rowUnderCursor(), c.wantTopRow - c.wantLine + 1);
    }
}

TEST_F(EditorScreenTest, ScrollingRedrawsTheRowsOfTheNewTopRow) {
    editor.drawGrid(20);
    editor.moveCursor(command::CursorUp, 16);
    EXPECT_EQ(text(5, 2, 7), "Row 21");
    // The bottom line is 13 rows below the top: 21 - 13 = 8. The blank after the digit rules out a
    // two-digit row.
    EXPECT_EQ(text(18, 2, 7), "Row 8 ");
    editor.drawGrid(20);
    placeCursor(14, 33);
    editor.moveCursor(command::CursorDown, 16);
    EXPECT_EQ(text(5, 2, 7), "Row 19");
    EXPECT_EQ(text(18, 2, 7), "Row 6 ");
    EXPECT_EQ(editor.rowUnderCursor(), 6);
}

TEST_F(EditorScreenTest, PositionsUnderTheCursorStayInsideThePattern) {
    editor.drawGrid(24);
    placeCursor(14, 63);
    EXPECT_EQ(editor.rowUnderCursor(), 11);
    EXPECT_EQ(editor.stepUnderCursor(), 63);
    console.setWindow(1, 1, 80, 25);  // another window: the screen position still counts
    console.gotoXY(16 + 10, 5 + 2);
    EXPECT_EQ(editor.stepUnderCursor(), 10);
    EXPECT_EQ(editor.rowUnderCursor(), 22);
    console.gotoXY(80, 25);  // outside the grid: the nearest cell
    EXPECT_EQ(editor.stepUnderCursor(), 63);
    EXPECT_EQ(editor.rowUnderCursor(), 11);
}

}  // namespace
}  // namespace kv
