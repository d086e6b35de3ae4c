#include <gtest/gtest.h>

#include "program_fixture.h"

namespace kv {
namespace {

using EditorSession = ProgramFixture;

std::string cells(const std::string& pattern) {
    std::string s;
    for (char c : pattern) s += c == '#' ? '\xB2' : c;
    return s;
}

TEST_F(EditorSession, StartUpDrawsTheGridOfRowsZeroToThirteen) {
    runScript();
    EXPECT_EQ(text(3, 30, 49), "Pattern 1           ");
    EXPECT_EQ(text(3, 75, 79), "Ptn 1");
    EXPECT_EQ(text(18, 2, 15), "Drum 0     35 ");
    EXPECT_EQ(text(5, 2, 15), "Drum 13    48 ");
    // Quantization 1/16 from kv.cfg: every fourth step.
    EXPECT_EQ(gridLine(14).substr(0, 9), ".   .   .");
    EXPECT_EQ(program->editor.topRow, 13);
    EXPECT_EQ(console().whereX(), 1);
    EXPECT_EQ(console().whereY(), 1);
}

TEST_F(EditorSession, BuildABeatWithInsertAndTheArrowsThenClearAColumn) {
    // Bass drum (row 0, bottom line) on the quarter notes, snare (row 1) on 2 and 4.
    key(scan::End);
    key(scan::Home);
    key(scan::Down, 13);  // row 0
    for (int beat = 0; beat < 4; ++beat) {
        key(scan::Insert);
        key(scan::Right, 4);  // a quarter note at 1/16
    }
    key(scan::Up);  // row 1, the cursor past the last step stays in column 64 - 3
    key(scan::Home);
    key(scan::Down, 12);
    key(scan::Right, 4);
    key(scan::Insert);
    key(scan::Right, 8);
    key(scan::Insert);
    runScript();

    const SongDocument& doc = document();
    for (int s = 0; s < kSteps; ++s) {
        EXPECT_EQ(doc.patterns[0][0][s], s % 16 == 0 ? 127 : 0) << s;
        EXPECT_EQ(doc.patterns[0][1][s], s == 16 || s == 48 ? 127 : 0) << s;
    }
    EXPECT_EQ(gridLine(14),
              cells("#   .   .   .   #   .   .   .   #   .   .   .   #   .   .   .   "));
    EXPECT_EQ(gridLine(13),
              cells(".   .   .   .   #   .   .   .   .   .   .   .   #   .   .   .   "));
    EXPECT_EQ(fileState().modifiedMarker, '*');
    EXPECT_EQ(program->editor.stepUnderCursor(), 48);
    EXPECT_EQ(program->editor.rowUnderCursor(), 1);
}

TEST_F(EditorSession, ClearColumnClearsTheStepInEveryRowAndRedraws) {
    key(scan::Right, 4);  // step 16 at 1/16
    key(scan::Insert);    // row 13
    key(scan::Down, 13);  // row 0
    key(scan::Insert);
    key(scan::Right);
    key(scan::Insert);  // row 0, step 20
    key(scan::Left);
    key(scan::Z);
    runScript();
    const SongDocument& doc = document();
    EXPECT_EQ(doc.patterns[0][13][16], 0);
    EXPECT_EQ(doc.patterns[0][0][16], 0);
    EXPECT_EQ(doc.patterns[0][0][20], 127);
    EXPECT_EQ(gridLine(14).substr(16, 5), cells(".   #"));
    EXPECT_EQ(gridLine(1).substr(16, 1), ".");
    // The redraw leaves the cursor on the top-left cell.
    EXPECT_EQ(program->editor.stepUnderCursor(), 0);
    EXPECT_EQ(program->editor.rowUnderCursor(), 13);
}

}  // namespace
}  // namespace kv
