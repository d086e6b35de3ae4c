#include <gtest/gtest.h>

#include "app/command_code.h"
#include "files/pattern_file.h"
#include "program_fixture.h"

namespace kv {
namespace {

// Each editing command, the keys its dialogs read, and whether it marks the file as changed;
// the others leave the marker as it was, set or not.
struct MarkerCase {
    CommandCode code;
    const char* keys;
    bool marks;
};

using MarkerTest = CommandFixture;

TEST_F(MarkerTest, CommandsSetTheMarkerOrLeaveIt) {
    using namespace command;
    const MarkerCase cases[] = {
        {Quantize8, "", false},
        {Quantize64, "", false},
        {NextPattern, "", false},
        {PreviousPattern, "", false},
        {ClearRow, "", true},
        {ClearColumn, "", true},
        {ToggleHit, "", true},
        {Loudness60, "", false},
        {Loudness127, "", false},
        {CursorHome, "", false},
        {CursorUp, "", false},
        {CursorLeft, "", false},
        {CursorRight, "", false},
        {CursorEnd, "", false},
        {CursorDown, "", false},
        {EditPatternName, "Verse\r", true},
        {EditTempo, "90\r", true},
        {EditTempo, "10\r ", true},  // refused: message 5, and a key for it
        {EditIntroKey, "40\r", false},
        {EditChannel, "5\r", false},
        {EditChannel, "17\r ", false},  // message 9
        {EditSongVector, "12\r", true},
        {CopyPattern, "3", true},
        {CopyPattern, "9", true},
        {CopyPattern, "\x1b", true},
        {ClearPattern, "y", true},
        {ClearPattern, "n", false},
        {ShowClearColumnHint, " ", false},
        {ShowClearRowHint, " ", false},
        {EditInstrument, "\r\r", true},
    };
    for (const MarkerCase& c : cases) {
        for (char before : {' ', '*'}) {
            program.showModified(before == '*');
            ASSERT_TRUE(execute(c.code, c.keys)) << "command " << c.code << " wanted more keys";
            EXPECT_EQ(terminal.keysLeft(), 0u) << "command " << c.code;
            const char want = c.marks ? '*' : before;
            EXPECT_EQ(program.document.file.modifiedMarker, want)
                << "command " << c.code << " " << c.keys;
            EXPECT_EQ(console().cellAt(66, 25).ch, want) << "command " << c.code;
        }
    }
}

// A song changed by an edit, then replaced by a file loaded over it: the marker goes with the
// changes, in the document and on the bottom line.
TEST_F(MarkerTest, LoadingAFileOverAnEditedSongClearsTheMarker) {
    SongDocument song = program.document;
    song.tempo = 133;
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    ASSERT_TRUE(execute(command::ToggleHit));
    ASSERT_EQ(program.document.file.modifiedMarker, '*');
    ASSERT_EQ(console().cellAt(66, 25).ch, '*');
    // Yes to dropping the changes, then the only file, highlighted.
    ASSERT_TRUE(execute(command::LoadPatternFile, "y\r"));
    EXPECT_EQ(terminal.keysLeft(), 0u);
    EXPECT_EQ(program.document.tempo, 133) << "the file was not loaded";
    EXPECT_EQ(program.document.file.modifiedMarker, ' ');
    EXPECT_EQ(console().cellAt(66, 25).ch, ' ');
}

}  // namespace
}  // namespace kv
