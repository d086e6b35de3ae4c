// The groove keys as commands: each one change to undo, refusals that change nothing, the grid
// switch's placing of hits and what the grid and its frame show.
#include <gtest/gtest.h>

#include "app/menus.h"
#include "editor/groove_edits.h"
#include "editor/program_fixture.h"
#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "support/file_bytes.h"

namespace kv {
namespace {

using namespace command;

using GrooveCommands = CommandFixture;

SongHistory::Content contentOf(const SongDocument& document) {
    return SongHistory::contentOf(document);
}

// Each key changes the song once: marked, and one undo gives back the song as it was.
TEST_F(GrooveCommands, EachKeyIsOneChangeToUndo) {
    document().patterns[0][13][0] = 90;
    const struct {
        CommandCode code;
        const char* keys;
        bool (*changed)(const SongDocument&);
    } cases[] = {
        {ToggleMute, "", [](const SongDocument& d) { return d.rowSound[13].muted; }},
        {ToggleSolo, "", [](const SongDocument& d) { return d.rowSound[13].soloed; }},
        {EditSwing, "66\r", [](const SongDocument& d) { return d.groove[0].swing == 66; }},
        {EditLength, "48\r", [](const SongDocument& d) { return d.groove[0].length == 48; }},
        {SwitchGrid, "",
         [](const SongDocument& d) {
             return d.groove[0].grid == PatternGrid::Triplet && d.groove[0].length == 48;
         }},
        {VelocityDown, "", [](const SongDocument& d) { return d.patterns[0][13][0] == 82; }},
        {VelocityUp, "", [](const SongDocument& d) { return d.patterns[0][13][0] == 98; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const SongHistory::Content before = contentOf(document());
        const size_t undoable = program.history.undoable();
        placeCursor(1, 0);
        ASSERT_TRUE(execute(c.code, c.keys));
        EXPECT_TRUE(c.changed(document()));
        EXPECT_EQ(program.history.undoable(), undoable + 1);
        EXPECT_EQ(console().cellAt(66, 25).ch, '*');
        ASSERT_TRUE(execute(Undo));
        EXPECT_EQ(contentOf(document()), before);
        EXPECT_EQ(console().cellAt(66, 25).ch, ' ');
    }
}

// Out of range: the original's kind of message (a key closes it), and nothing changed; Enter alone
// changes nothing.
TEST_F(GrooveCommands, ASwingOrLengthOutOfRangeIsRefusedWithItsMessage) {
    const struct {
        CommandCode code;
        const char* keys;
        const char* message;
    } cases[] = {
        {EditSwing, "49\rx", "Swing must be in range 50-75"},
        {EditSwing, "76\rx", "Swing must be in range 50-75"},
        {EditLength, "0\rx", "Steps must be in range 1-64"},
        {EditLength, "65\rx", "Steps must be in range 1-64"},
        {EditSwing, "\r", nullptr},
        {EditLength, "\r", nullptr},
    };
    const SongHistory::Content before = contentOf(document());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(execute(c.code, c.keys));
        if (c.message) {
            EXPECT_EQ(shownText(11, 26, 25 + static_cast<int>(strlen(c.message))), c.message);
        }
        EXPECT_EQ(contentOf(document()), before);
        EXPECT_EQ(program.history.undoable(), 0u);
        EXPECT_EQ(document().file.modifiedMarker, ' ');
    }
}

TEST_F(GrooveCommands, TheSwingPromptAsksForItsRange) {
    ASSERT_TRUE(execute(EditSwing, "66\r"));
    EXPECT_EQ(shownText(11, 31, 48), "Swing (50-75 %):66");
}

// Velocity within 1..127; '-' on an empty cell changes nothing and is no change to undo.
TEST_F(GrooveCommands, TheVelocityStaysWithinOneAndTheTop) {
    const struct {
        uint8_t cell;
        CommandCode code;
        uint8_t after;
    } cases[] = {
        {9, VelocityDown, 1},     {1, VelocityDown, 1}, {124, VelocityUp, 127},
        {127, VelocityUp, 127},   {0, VelocityDown, 0}, {0, VelocityUp, 127},
        {200, VelocityDown, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cell) + " " + std::to_string(c.code));
        document().patterns[0][13][5] = c.cell;
        const size_t undoable = program.history.undoable();
        placeCursor(1, 5);
        ASSERT_TRUE(execute(c.code));
        EXPECT_EQ(document().patterns[0][13][5], c.after);
        EXPECT_EQ(program.history.undoable(), undoable + (c.after != c.cell ? 1 : 0));
    }
}

// Cell i of the 64 straight ones sounds at i/64 of the bar, cell j of the 48 triplet ones at
// j/48: each goes to the nearest of the other grid.
TEST(GridSwitch, EachHitGoesToTheNearestCellAndAClashKeepsTheLouder) {
    const struct {
        int cell;
        PatternGrid from;
        int to;
    } cells[] = {
        {0, PatternGrid::Straight, 0},   {4, PatternGrid::Straight, 3},
        {16, PatternGrid::Straight, 12}, {63, PatternGrid::Straight, 47},
        {1, PatternGrid::Straight, 1},   {2, PatternGrid::Straight, 2},  // 1.5: the later
        {3, PatternGrid::Straight, 2},   {1, PatternGrid::Triplet, 1},
        {2, PatternGrid::Triplet, 3},    {12, PatternGrid::Triplet, 16},
        {47, PatternGrid::Triplet, 63},  {48, PatternGrid::Triplet, 64},
    };
    for (const auto& c : cells)
        EXPECT_EQ(cellInOtherGrid(c.cell, c.from), c.to) << c.cell << " " << int(c.from);

    SongDocument song;
    song.patterns[2][4][2] = 60;  // both to triplet cell 2
    song.patterns[2][4][3] = 100;
    song.patterns[2][4][16] = 90;  // the second beat
    song.groove[2].length = 56;
    switchGrid(song, 2);
    EXPECT_EQ(song.groove[2].grid, PatternGrid::Triplet);
    EXPECT_EQ(song.groove[2].length, 42);
    EXPECT_EQ(song.patterns[2][4][2], 100);
    EXPECT_EQ(song.patterns[2][4][12], 90);
    int hits = 0;
    for (uint8_t cell : song.patterns[2][4]) hits += cell != 0;
    EXPECT_EQ(hits, 2);
    switchGrid(song, 2);  // and back: each beat where it was
    EXPECT_EQ(song.groove[2].grid, PatternGrid::Straight);
    EXPECT_EQ(song.groove[2].length, 56);
    EXPECT_EQ(song.patterns[2][4][3], 100);
    EXPECT_EQ(song.patterns[2][4][16], 90);
    // A triplet pattern longer than a bar loses what lies past the straight bar's 64 cells.
    song.groove[2] = {50, 64, PatternGrid::Triplet};
    song.patterns[2][4][60] = 80;
    switchGrid(song, 2);
    EXPECT_EQ(song.groove[2].length, 64);
    for (uint8_t cell : song.patterns[2][4]) EXPECT_NE(cell, 80);
}

// A triplet pattern of 40 cells: only its cells show, the frame's marks stand over its quarters
// (12 cells) and their thirds, and the cursor stops at its last cell.
TEST_F(GrooveCommands, TheGridAndItsMarksShowOnlyThePatternsCells) {
    drawMainScreen(program);
    for (int s = 0; s < kSteps; ++s) document().patterns[0][13][s] = 127;
    document().groove[0] = {50, 40, PatternGrid::Triplet};
    document().quantization = 16;  // every cell
    program.editor.drawGrid(13);
    std::string expectedCells(40, '\xB2');
    expectedCells += std::string(24, ' ');
    EXPECT_EQ(text(5, 16, 79), expectedCells);
    std::string top, bottom;
    for (int s = 0; s < 64; ++s) {
        const bool quarter = s < 40 && s % 12 == 0, third = s < 40 && s % 4 == 0;
        top += static_cast<char>(quarter ? 0xCB : third ? 0xD1 : 0xCD);
        bottom += static_cast<char>(quarter ? 0xCA : third ? 0xCF : 0xCD);
    }
    EXPECT_EQ(text(4, 16, 79), top);
    EXPECT_EQ(text(19, 16, 79), bottom);
    placeCursor(1, 36);
    for (int i = 0; i < 8; ++i) program.editor.moveCursor(scan::Right, 16);
    EXPECT_EQ(program.editor.stepUnderCursor(), 39);
    program.editor.moveCursor(scan::End, 16);
    EXPECT_EQ(program.editor.stepUnderCursor(), 39);

    // Muted: dimmed; silent beside a solo: dimmed less; soloed: marked before its key.
    document().rowSound[12].muted = true;
    document().rowSound[11].soloed = true;
    program.editor.drawGrid(13);
    EXPECT_EQ(console().cellAt(2, 5).attr & 0x0F, colour::Brown);
    EXPECT_EQ(console().cellAt(2, 6).attr & 0x0F, colour::DarkGrey);
    EXPECT_EQ(console().cellAt(20, 6).attr & 0x0F, colour::DarkGrey);
    EXPECT_EQ(console().cellAt(2, 7).attr & 0x0F, colour::Yellow);
    EXPECT_EQ(text(7, 12, 14),
              "\x10"
              "46");
    EXPECT_EQ(text(6, 12, 14), " 47");

    // Back to the original's bar: the original's marks.
    document().groove[0] = PatternGroove{};
    program.editor.drawGrid(13);
    for (int s = 0; s < 64; ++s) {
        const char want = s % 16 == 0 ? '\xCB' : s % 8 == 0 ? '\xD1' : '\xCD';
        EXPECT_EQ(text(4, 16 + s, 16 + s)[0], want) << s;
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A song whose groove block is damaged loads its fixed fields with the message; a good one
// brings its groove, and saving keeps it.
TEST_F(GrooveCommands, ALoadSaysSoWhenTheGrooveBlockIsDamaged) {
    SongDocument song = testing::freshDocument();
    song.patterns[0][2][7] = 99;
    song.groove[0].swing = 60;
    song.rowSound[2].muted = true;
    ASSERT_EQ(writePatternFile(song, "groove.kvp"), FileOutcome::Written);
    ASSERT_TRUE(execute(LoadPatternFile, "\r"));
    EXPECT_EQ(document().groove[0].swing, 60);
    EXPECT_TRUE(document().rowSound[2].muted);
    EXPECT_EQ(program.history.undoable(), 0u);
    ASSERT_TRUE(execute(SavePatternFile));
    EXPECT_EQ(testing::readBytes("groove.kvp").size(), kPatternFileSize + kGrooveBlockSize);

    testing::Bytes damaged = testing::readBytes("groove.kvp");
    damaged.back() ^= 1;
    testing::writeBytes("groove.kvp", damaged);
    ASSERT_TRUE(execute(LoadPatternFile, "\rx"));  // x closes the message
    EXPECT_EQ(shownText(11, 26, 56), "  Groove settings not readable!");
    EXPECT_EQ(document().patterns[0][2][7], 99);
    EXPECT_FALSE(document().usesGroove());
    EXPECT_EQ(document().file.modifiedMarker, ' ');
}

}  // namespace
}  // namespace kv
