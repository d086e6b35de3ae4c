/*
 * Checks the edits on the cells, names and number of the current pattern. toggleHit and
 * clearColumn take the editor and find their cell or step from its cursor, so the grid is drawn
 * and the cursor placed before they run; the other edits need only the document. The clearing
 * tests fill the cells around their target first, so that a write outside it shows in the count of
 * hits.
 */
#include "editor/pattern_edits.h"

#include <gtest/gtest.h>

#include "editor_fixture.h"

namespace kv {
namespace {

struct PatternEditsTest : EditorFixture {
    /// Number of nonzero cells in a pattern.
    int hits(int p) const {
        int n = 0;
        for (const auto& row : document.patterns[p])
            for (uint8_t v : row) n += v != 0;
        return n;
    }
    // A cell is one byte, so memset gives each of them the velocity.
    void fill(int p, uint8_t velocity) {
        std::memset(document.patterns[p], velocity, sizeof document.patterns[p]);
    }
};

TEST_F(PatternEditsTest, ToggleSetsTheLoudnessOrClearsAnyHitInPlace) {
    document.loudness = 90;
    document.patterns[0][3][20] = 33;  // a recorded velocity
    editor.drawGrid(13);
    placeCursor(14 - 5, 12);  // row 5, step 12
    toggleHit(editor);
    EXPECT_EQ(document.patterns[0][5][12], 90);
    EXPECT_EQ(cell(9, 12), 0xB1);
    EXPECT_EQ(console.cellAt(16 + 12, 4 + 9).attr, 0x1E);
    // The cursor has to stay on the cell for the second toggleHit to take back the first.
    EXPECT_EQ(editor.stepUnderCursor(), 12);
    EXPECT_EQ(console.whereY(), 9);
    toggleHit(editor);
    EXPECT_EQ(document.patterns[0][5][12], 0);
    EXPECT_EQ(cell(9, 12), '.');
    placeCursor(14 - 3, 20);
    // The 33 differs from the loudness of 90, yet the toggle clears the hit instead of setting it
    // to 90.
    toggleHit(editor);
    EXPECT_EQ(document.patterns[0][3][20], 0);
    EXPECT_EQ(cell(11, 20), '.');
    EXPECT_EQ(hits(0), 0);
}

TEST_F(PatternEditsTest, ClearRowAndColumnTouchOnlyTheirCellsOfTheCurrentPattern) {
    fill(0, 60);
    fill(1, 60);
    // Row 24 is the last of its pattern, so a clear that ran too far would reach pattern 1, whose
    // count is checked at the end.
    clearRow(document, 24);
    for (int s = 0; s < kSteps; ++s) EXPECT_EQ(document.patterns[0][24][s], 0);
    EXPECT_EQ(hits(0), 24 * 64);

    editor.drawGrid(24);  // rows 0..10 are off screen
    placeCursor(3, 16);
    clearColumn(editor);
    for (int row = 0; row < kRows; ++row) {
        EXPECT_EQ(document.patterns[0][row][16], 0) << row;
        EXPECT_EQ(document.patterns[0][row][15], row == 24 ? 0 : 60) << row;
    }
    EXPECT_EQ(hits(1), 25 * 64);
}

// The step is cleared in the first and the last row as in the others, whichever rows the grid
// shows, and the steps beside it keep their hits.
TEST_F(PatternEditsTest, ClearColumnReachesTheFirstAndTheLastRow) {
    // With these top rows the grid shows rows 0..13 and 11..24, so each pass leaves one end of the
    // pattern off screen.
    for (int topRow : {13, 24}) {
        SCOPED_TRACE(topRow);
        fill(0, 60);
        editor.drawGrid(topRow);
        placeCursor(5, 40);
        clearColumn(editor);
        for (int row : {0, 1, kRows / 2, kRows - 2, kRows - 1}) {
            EXPECT_EQ(document.patterns[0][row][40], 0) << row;
            EXPECT_EQ(document.patterns[0][row][39], 60) << row;
            EXPECT_EQ(document.patterns[0][row][41], 60) << row;
        }
        EXPECT_EQ(hits(0), kRows * (kSteps - 1));
    }
}

TEST_F(PatternEditsTest, ClearPatternKeepsTheNameAndTheOtherPatterns) {
    document.currentPattern = 4;
    fill(4, 127);
    fill(5, 127);
    clearPattern(document);
    EXPECT_EQ(hits(4), 0);
    EXPECT_EQ(hits(5), 25 * 64);
    EXPECT_STREQ(document.patternNames[4], "Pattern 5");
}

TEST_F(PatternEditsTest, CopyGoesOnlyToPatternsOneToEight) {
    const struct {
        // Targets count from 1 but currentPattern from 0: target 8 writes index 7, and target 3 is
        // the current pattern itself.
        int target;
        bool copied;
    } cases[] = {{1, true}, {8, true}, {3, true}, {0, false}, {9, false}, {-1, false}};
    for (const auto& c : cases) {
        document.currentPattern = 2;
        document.patterns[2][7][40] = 99;
        SongDocument before = document;
        bool copied = copyPattern(document, c.target);
        EXPECT_EQ(copied, c.copied) << c.target;
        if (!c.copied) {
            EXPECT_EQ(std::memcmp(document.patterns, before.patterns, sizeof before.patterns), 0);
            EXPECT_EQ(
                std::memcmp(document.patternNames, before.patternNames, sizeof before.patternNames),
                0);
            continue;
        }
        const int to = c.target - 1;
        EXPECT_EQ(
            std::memcmp(document.patterns[to], document.patterns[2], sizeof document.patterns[2]),
            0);
        // 18 characters, then zeros to the end of the field.
        EXPECT_EQ(std::memcmp(document.patternNames[to], "Clone of pattern 3\0\0", 20), 0);
        // Takes back the copy so that the next case starts from the same names and cells; a
        // refused case has changed neither and skips this.
        document = before;
    }
}

TEST_F(PatternEditsTest, CopyOntoItselfOnlyRenames) {
    document.currentPattern = 6;
    document.patterns[6][0][0] = 1;
    copyPattern(document, 7);
    // Source and target are both index 6, so the hit would be lost if the target were cleared
    // before the source was read.
    EXPECT_EQ(hits(6), 1);
    EXPECT_STREQ(document.patternNames[6], "Clone of pattern 7");
}

TEST_F(PatternEditsTest, NextAndPreviousWrap) {
    document.currentPattern = 7;
    // Index 7 is the last of the 8 patterns, so the next one is 0.
    nextPattern(document);
    EXPECT_EQ(document.currentPattern, 0);
    previousPattern(document);
    EXPECT_EQ(document.currentPattern, 7);
    previousPattern(document);
    EXPECT_EQ(document.currentPattern, 6);
}

}  // namespace
}  // namespace kv
