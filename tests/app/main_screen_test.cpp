#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/commands.h"
#include "support/screen_text.h"
#include "support/test_program.h"
#include "ui/out_of_memory.h"
#include "ui/popup_window.h"

namespace kv {
namespace {

using MainScreenTest = TestProgram;

// Start-up without a start screen, every menu opened and closed with Escape, the loudness and
// quantization choosers, then File > quit. Each recorded screen is the one shown while the
// program waited for the next key.
TEST_F(MainScreenTest, StartUpMenusAndChoosersMatchTheirGoldenScreens) {
    type(" ");  // 0: message 3, kv2.lgo is missing
    type(
        "f\x1b"
        "p\x1b"
        "s\x1b"
        "i\x1b"
        "e\x1b");                // 1..10: each menu, then the main screen
    type(makeKey(scan::F3, 0));  // 11: main screen
    type("2");                   // 12: the loudness chooser
    type("sq");                  // 13, 14: Settings menu
    type("\x1b");                // 15: the quantization chooser
    type("fq");                  // 16, 17: File > quit
    EXPECT_EQ(program.run(), kExitQuit);
    ASSERT_EQ(terminal.frames.size(), 19u);  // and the exit screen

    const struct {
        size_t frame;
        const char* golden;
    } screens[] = {{0, "message_3"},     {1, "startup"},           {2, "file_menu"},
                   {4, "playback_menu"}, {6, "settings_menu"},     {8, "instruments_menu"},
                   {10, "edit_menu"},    {12, "loudness_chooser"}, {15, "quantization_chooser"}};
    for (const auto& s : screens) EXPECT_TRUE(matchesGolden(s.golden, terminal.frames[s.frame]));

    // Every menu and chooser gives the screen back exactly.
    for (size_t frame : {3u, 5u, 7u, 9u, 11u})
        EXPECT_EQ(screenLines(terminal.frames[frame]), screenLines(terminal.frames[1]))
            << "frame " << frame;
    EXPECT_EQ(program.document.loudness, 90);  // the chooser's answer, shown in the panel
}

TEST_F(MainScreenTest, FileQuitEndsRunWithExitCodeZeroAndTheExitScreen) {
    type(" fq");
    EXPECT_EQ(program.run(), kExitQuit);
    const ScreenImage& exit = terminal.shown();
    for (int line = 0; line < kScreenLines; ++line)
        for (int c = 0; c < kScreenColumns; ++c) {
            EXPECT_EQ(exit.cells[line][c].ch, ' ');
            EXPECT_EQ(exit.cells[line][c].attr, 0x0F);
        }
    EXPECT_EQ(terminal.keysLeft(), 0u);
}

TEST_F(MainScreenTest, AskYesIsTrueOnlyForY) {
    const struct {
        KeyCode key;
        bool yes;
    } cases[] = {{keyForChar('y'), true}, {keyForChar('Y'), true},   {keyForChar('n'), false},
                 {keyForChar(27), false}, {keyForChar('\r'), false}, {makeKey(scan::F1, 0), false}};
    for (const auto& c : cases) {
        type(c.key);
        EXPECT_EQ(askYes(program, "File not saved.OK to proceed(Y/N)"), c.yes) << c.key;
    }
}

TEST_F(MainScreenTest, QuitWithUnsavedChangesEndsOnlyAfterYes) {
    program.document.file.modifiedMarker = '*';
    type("n");
    EXPECT_EQ(quitCommand(program), Follow::Cancelled);
    EXPECT_EQ(terminal.frames.back().cells[10][25].ch, 'F');  // the question was shown
    type("y");
    EXPECT_EQ(quitCommand(program), Follow::Quit);
}

TEST_F(MainScreenTest, PopupOutOfMemoryIsTheProgramsFatalStop) {
    {
        StandardOutputInFile output("stdout.txt");
        program.console.writeText("grid");
        try {
            reportOutOfMemory();
            ADD_FAILURE() << "out of memory did not end the program";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.exitCode, kExitFatal);
        }
    }
    std::ifstream in("stdout.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "Kolvane 2.00 has terminated.\n\n");
}

}  // namespace
}  // namespace kv
