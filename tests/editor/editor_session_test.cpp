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
    EXPECT_EQ(program.editor.topRow, 13);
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
    EXPECT_EQ(program.document.file.modifiedMarker, '*');
    EXPECT_EQ(program.editor.stepUnderCursor(), 48);
    EXPECT_EQ(program.editor.rowUnderCursor(), 1);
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
    EXPECT_EQ(program.editor.stepUnderCursor(), 0);
    EXPECT_EQ(program.editor.rowUnderCursor(), 13);
}

TEST_F(EditorSession, BeatClearedColumnAndCopyThroughTheMenus) {
    // Hi-hat (row 2) on every eighth, then the step 8 column cleared with Z.
    key(scan::Down, 11);  // line 12: row 2
    for (int i = 0; i < 8; ++i) {
        key(scan::Insert);
        key(scan::Right, 2);
    }
    key(scan::Home);
    key(scan::Down, 11);
    key(scan::Right, 2);  // step 8
    key(scan::Z);
    // Edit > copy pattern to pattern 2, then Ctrl-Right shows it.
    letter('e');
    letter('y');
    letter('2');
    key(scan::CtrlRight);
    // Settings > quantization 1/8: only every eighth step is shown, nothing between.
    letter('s');
    letter('q');
    letter('1');
    runScript();

    const SongDocument& doc = document();
    for (int s = 0; s < kSteps; ++s) {
        const uint8_t want = s % 8 == 0 && s != 8 ? 127 : 0;
        EXPECT_EQ(doc.patterns[0][2][s], want) << s;
        EXPECT_EQ(doc.patterns[1][2][s], want) << s;
    }
    EXPECT_STREQ(doc.patternNames[1], "Clone of pattern 1");
    EXPECT_EQ(doc.currentPattern, 1);
    EXPECT_EQ(doc.quantization, 2);
    EXPECT_EQ(text(3, 30, 49), "Clone of pattern 1  ");
    EXPECT_EQ(text(3, 75, 79), "Ptn 2");
    EXPECT_EQ(gridLine(12),
              cells("#       .       #       #       #       #       #       #       "));
    EXPECT_EQ(gridLine(13),
              cells(".       .       .       .       .       .       .       .       "));
    EXPECT_EQ(text(22, 54, 57), "1/8 ");
    EXPECT_EQ(console().cellAt(66, 25).ch, '*');
}

TEST_F(EditorSession, InstrumentEditThroughTheMenuComesBackToItsLine) {
    key(scan::Down, 6);  // line 7: row 7
    key(scan::Right, 5);
    letter('i');
    letter('e');
    terminal.typeText("HiTom \r41\r");
    runScript();
    EXPECT_STREQ(document().instruments[7].name, "HiTom ");
    EXPECT_EQ(document().instruments[7].key, 41);
    EXPECT_EQ(document().keyRow[41 - 35], 7);
    EXPECT_EQ(document().keyRow[42 - 35], 7);  // the old key's entry stays
    EXPECT_EQ(text(11, 2, 15), "HiTom      41 ");
    EXPECT_EQ(console().whereX(), 1);
    EXPECT_EQ(console().whereY(), 7);
}

}  // namespace
}  // namespace kv
