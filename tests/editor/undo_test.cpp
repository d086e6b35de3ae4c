#include <gtest/gtest.h>

#include "editor/program_fixture.h"

namespace kv {
namespace {

using namespace command;

using UndoTest = CommandFixture;

// Each command in turn, and after it the marker and the cell of row 13, step 0 (the cursor's).
TEST_F(UndoTest, UndoAndRedoWalkTheChangesAndTheMarkerFollowsTheSavedSong) {
    const struct {
        CommandCode code;
        const char* keys;
        char marker;
        uint8_t cell;
    } steps[] = {
        {ToggleHit, "", '*', 127}, {Undo, "", ' ', 0},  // back to the song as it was saved
        {Undo, "", ' ', 0},                             // nothing more to undo
        {Redo, "", '*', 127},      {SavePatternFileAs, "song\r", ' ', 127},
        {ToggleHit, "", '*', 0},   {EditTempo, "90\r", '*', 0},
        {Undo, "", '*', 0},    // the tempo
        {Undo, "", ' ', 127},  // the song saved
        {Undo, "", '*', 0},    // before it: not what the file holds
        {Redo, "", ' ', 127},      {ClearPattern, "y", '*', 0},
        {Undo, "", ' ', 127},     // a whole pattern in one step
        {ToggleHit, "", '*', 0},  // a new change: what was undone is gone
        {Redo, "", '*', 0},
    };
    for (const auto& step : steps) {
        placeCursor(1, 0);
        ASSERT_TRUE(execute(step.code, step.keys)) << step.code;
        EXPECT_EQ(document().file.modifiedMarker, step.marker) << step.code << " " << step.keys;
        EXPECT_EQ(console().cellAt(66, 25).ch, step.marker) << step.code;
        EXPECT_EQ(document().patterns[0][13][0], step.cell) << step.code << " " << step.keys;
    }
    EXPECT_EQ(document().tempo, 100);  // the tempo undone, and the clock with it
}

TEST_F(UndoTest, TwoHundredChangesAreUndoneAndNewStartsAFreshHistory) {
    for (int i = 0; i < 201; ++i) {
        placeCursor(1, i % 64);
        ASSERT_TRUE(execute(ToggleHit));
    }
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(execute(Undo));
    EXPECT_EQ(document().patterns[0][13][0], 127);  // only the first hit is left
    for (int s = 1; s < kSteps; ++s) EXPECT_EQ(document().patterns[0][13][s], 0) << s;
    EXPECT_EQ(document().file.modifiedMarker, '*');
    ASSERT_TRUE(execute(NewFile, "y"));
    EXPECT_EQ(program.history.undoable(), 0u);
    ASSERT_TRUE(execute(Undo));
    EXPECT_EQ(document().file.modifiedMarker, ' ');
}

}  // namespace
}  // namespace kv
