#include <gtest/gtest.h>

#include "app/command_code.h"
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

struct MarkerTest : ProgramFixture {
    void SetUp() override {
        ProgramFixture::SetUp();
        program->console.waitKey();  // the start screen's key, not needed without run
        program->resetDocument();
        program->editor.drawGrid(13);
    }
    /// Runs one command with its keys, starting from a marker; the marker afterwards.
    char markerAfter(const MarkerCase& c, char before) {
        fileState().modifiedMarker = before;
        terminal.typeText(c.keys);
        try {
            program->execute(c.code);
        } catch (const ScriptEnded&) {
            ADD_FAILURE() << "command " << c.code << " wanted more keys";
        }
        EXPECT_EQ(terminal.keysLeft(), 0u) << "command " << c.code;
        return fileState().modifiedMarker;
    }
};

TEST_F(MarkerTest, CommandsSetTheMarkerOrLeaveIt) {
    using namespace command;
    const MarkerCase cases[] = {
        {Quantize8, "", false},       {Quantize64, "", false}, {NextPattern, "", false},
        {PreviousPattern, "", false}, {ClearRow, "", true},    {ClearColumn, "", true},
        {ToggleHit, "", true},        {Loudness60, "", false}, {Loudness127, "", false},
        {CursorHome, "", false},      {CursorUp, "", false},   {CursorLeft, "", false},
        {CursorRight, "", false},     {CursorEnd, "", false},  {CursorDown, "", false},
        {EditSongVector, "\r", true},
    };
    for (const MarkerCase& c : cases) {
        EXPECT_EQ(markerAfter(c, ' '), c.marks ? '*' : ' ') << "command " << c.code;
        EXPECT_EQ(markerAfter(c, '*'), '*') << "command " << c.code;
    }
}

}  // namespace
}  // namespace kv
