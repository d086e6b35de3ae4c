/*
 * Feeds scripted keys to the command reader and checks the code that comes back, then checks what
 * the quantization chooser and the main screen leave on the console. The key tests share one
 * helper that queues the keys, reads a single command and requires the queue to be empty, so a key
 * left unread fails as surely as a wrong code. The CommandTable suite needs no program: it walks
 * the menu data and the command table and checks that they agree.
 */
#include "app/menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "support/test_program.h"

namespace kv {
namespace {

using namespace command;

// The four ways a letter key arrives: plain, shifted, with Ctrl (character 1..26), with Alt
// (character 0).
std::vector<KeyCode> letterVariants(char lower) {
    // The scan code is the same for all four keys and only the character differs: for 'f' the
    // characters are 'f', 'F', 6 and 0.
    uint8_t s = scanOf(keyForChar(lower));
    return {makeKey(s, static_cast<uint8_t>(lower)),
            makeKey(s, static_cast<uint8_t>(lower - 'a' + 'A')),
            makeKey(s, static_cast<uint8_t>(lower - 'a' + 1)), makeKey(s, 0)};
}

struct MenusTest : TestProgram {
    /// Reads a command from the keys, after checking that the keys were all used.
    CommandCode commandFrom(const std::vector<KeyCode>& keys) {
        for (KeyCode key : keys) type(key);
        CommandCode code = readCommand(program);
        // Catches a command returned too early: had the menu letter alone given a code, the item
        // key would still be waiting here and would leak into the next call.
        EXPECT_EQ(terminal.keysLeft(), 0u);
        return code;
    }
};

TEST_F(MenusTest, EveryMenuItemGivesItsCommandForEveryWayOfTypingTheMenuLetter) {
    const struct {
        char menu;
        // items[i] pairs with codes[i], so both need the same length: the loop below ends at the
        // string's terminator, and a letter without a code would index past the vector.
        const char* items;  // item keys, lower case
        std::vector<CommandCode> codes;
    } menus[] = {
        {'f',
         "nlsavmq",
         {NewFile, LoadPatternFile, SavePatternFile, SavePatternFileAs, ViewPatternFile,
          ExportMidiFile, Quit}},
        {'p', "ps", {PlayPattern, PlaySong}},
        {'s',
         "itcpsd",
         {EditIntroKey, EditTempo, EditChannel, EditPatternName, EditSongVector, SaveDefaults}},
        {'i', "els", {EditInstrument, LoadInstrumentTable, SaveInstrumentTable}},
        {'e', "cybi", {ClearPattern, CopyPattern, ShowClearColumnHint, ShowClearRowHint}},
    };
    for (const auto& m : menus) {
        for (KeyCode menuKey : letterVariants(m.menu)) {
            for (size_t i = 0; m.items[i]; ++i) {
                char item = m.items[i];
                EXPECT_EQ(commandFrom({menuKey, keyForChar(item)}), m.codes[i])
                    << m.menu << " " << item << " via " << menuKey;
                char upper = static_cast<char>(item - 'a' + 'A');
                EXPECT_EQ(commandFrom({menuKey, keyForChar(upper)}), m.codes[i]) << upper;
            }
            // Escape, an unbound letter, an extended key, a Ctrl letter: nothing.
            EXPECT_EQ(commandFrom({menuKey, keyForChar(27)}), NoCommand);
            EXPECT_EQ(commandFrom({menuKey, keyForChar('x')}), NoCommand);
            EXPECT_EQ(commandFrom({menuKey, makeKey(scan::F1, 0)}), NoCommand);
            // Character 14 is Ctrl-N. N is an item of the File menu, so this shows that the scan
            // code alone does not choose an item, although it is enough to open a menu.
            EXPECT_EQ(commandFrom({menuKey, makeKey(scan::N, 14)}), NoCommand);
        }
    }
}

// The character 8 with the keypad's scan code moves the cursor, while a typed 8 chooses a pattern
// in a later test, so for these keys the scan code has to decide and not the character.
TEST_F(MenusTest, DirectKeysGiveTheirCommands) {
    const struct {
        KeyCode key;
        CommandCode code;
    } cases[] = {
        {makeKey(scan::F1, 0), PlayPattern},
        {makeKey(scan::F2, 0), AuditionRow},
        {makeKey(scan::Home, 0), CursorHome},
        {makeKey(scan::Up, 0), CursorUp},
        {makeKey(scan::Left, 0), CursorLeft},
        {makeKey(scan::Right, 0), CursorRight},
        {makeKey(scan::End, 0), CursorEnd},
        {makeKey(scan::Down, 0), CursorDown},
        {makeKey(scan::Insert, 0), ToggleHit},
        {makeKey(scan::CtrlLeft, 0), PreviousPattern},
        {makeKey(scan::CtrlRight, 0), NextPattern},
        {makeKey(scan::Up, '8'), CursorUp},  // keypad with NumLock on
        {makeKey(scan::Insert, '0'), ToggleHit},
    };
    for (const auto& c : cases) EXPECT_EQ(commandFrom({c.key}), c.code) << c.key;
    for (const auto& [letter, code] :
         {std::pair{'r', RecordPattern}, std::pair{'y', ClearRow}, std::pair{'z', ClearColumn}})
        for (KeyCode key : letterVariants(letter)) EXPECT_EQ(commandFrom({key}), code) << key;
}

TEST_F(MenusTest, OtherKeysAreIgnoredAndTypedAheadKeysAct) {
    // The five unbound keys do not end the call with NoCommand: readCommand reads on past them
    // until F1 gives a code. In an open menu an unbound key does end it. The q is unbound here
    // because it acts only inside a menu.
    EXPECT_EQ(commandFrom({keyForChar(27), keyForChar('0'), makeKey(scan::F4, 0), keyForChar('q'),
                           keyForChar('\t'), makeKey(scan::F1, 0)}),
              PlayPattern);
    // A key typed before the command loop asked is a key like any other: nothing is lost.
    terminal.typeAhead(keyForChar('r'));
    EXPECT_EQ(commandFrom({}), RecordPattern);
    EXPECT_EQ(commandFrom({makeKey(scan::F2, 0)}), AuditionRow);
}

TEST_F(MenusTest, TheKeysBesideTheOriginalsGiveTheirCommands) {
    const struct {
        KeyCode key;
        CommandCode code;
    } cases[] = {
        {keyForChar(' '), LiveLoop},       {keyForChar('\r'), LiveSong},
        {keyForChar('1'), ChoosePattern1}, {keyForChar('8'), ChoosePattern1 + 7},
        {keyForChar('u'), Undo},           {keyForChar('A'), Redo},
        {keyForChar('h'), ShowHelp},       {keyForChar('?'), ShowHelp},
    };
    for (const auto& c : cases) EXPECT_EQ(commandFrom({c.key}), c.code) << c.key;
}

TEST_F(MenusTest, ChoosersGiveTheirValues) {
    // The first letter opens Settings, the second its chooser, and the third key answers it. A
    // chooser has no cancel: Escape, or an x in place of a digit, gives the last value, 127 or 64,
    // and not NoCommand, so a caller cannot tell Escape from the last choice.
    const struct {
        const char* keys;  // the keys typed at the top level
        CommandCode code;
    } cases[] = {
        {"sl1", Loudness60},    {"sl2", Loudness90}, {"sl3", Loudness127}, {"sl\x1b", Loudness127},
        {"sq1", Quantize8},     {"sq2", Quantize16}, {"sq3", Quantize32},  {"sq4", Quantize64},
        {"sq\x1b", Quantize64}, {"sqx", Quantize64},
    };
    for (const auto& c : cases) {
        std::vector<KeyCode> keys;
        for (const char* k = c.keys; *k; ++k) keys.push_back(keyForChar(*k));
        EXPECT_EQ(commandFrom(keys), c.code) << c.keys;
    }
    for (char key : std::string("12x")) {
        CommandCode expected = key == '1' ? Loudness60 : key == '2' ? Loudness90 : Loudness127;
        EXPECT_EQ(commandFrom({makeKey(scan::F3, 0), keyForChar(key)}), expected) << key;
    }
}

TEST_F(MenusTest, QuantizationChooserClearsTheWindowCurrentAfterIt) {
    ConsoleScreen& console = program.console;
    console.setWindow(1, 1, 80, 25);
    console.setTextAttribute(0x1E);
    console.clearWindow();
    console.writeText("outside the grid window");
    console.setWindow(16, 5, 79, 18);
    console.writeText("steps of the grid");
    type("1");
    EXPECT_EQ(quantizationChooser(console), Quantize8);
    // The first letter of the grid text was here. It is now a blank in the attribute set before
    // the chooser ran, so the clear used the caller's colours.
    EXPECT_EQ(console.cellAt(16, 5).ch, ' ');
    EXPECT_EQ(console.cellAt(16, 5).attr, 0x1E);
    EXPECT_EQ(console.cellAt(1, 1).ch, 'o');
    EXPECT_EQ(console.saveTextState().left, 16);
    // The chooser was shown with its cursor visible at (3, 7) of its inside.
    EXPECT_TRUE(terminal.frames.back().cursorVisible);
    EXPECT_EQ(terminal.frames.back().cursorColumn, 38);
    EXPECT_EQ(terminal.frames.back().cursorLine, 14);
}

TEST_F(MenusTest, MainScreenLeavesTheMenuWindowAndShowsTheFileState) {
    program.document.file.setCurrentFileName("DEMO.KVP");
    program.document.file.modifiedMarker = '*';
    drawMainScreen(program);
    EXPECT_EQ(program.document.file.modifiedMarker, '*');  // drawing only draws
    ConsoleScreen& console = program.console;
    std::string bottom;
    // Thirteen columns: one for the modified marker and twelve for the name, padded with blanks.
    // DEMO.KVP takes eight and leaves four.
    for (int c = 66; c <= 78; ++c) bottom += static_cast<char>(console.cellAt(c, 25).ch);
    EXPECT_EQ(bottom, "*DEMO.KVP    ");
    TextState state = console.saveTextState();
    EXPECT_EQ(state.left, 1);
    EXPECT_EQ(state.top, 1);
    EXPECT_EQ(state.right, 80);
    EXPECT_EQ(state.bottom, 24);
    const int quarters[] = {16, 32, 48, 64}, eighths[] = {24, 40, 56, 72};
    for (int c : quarters) {
        EXPECT_EQ(console.cellAt(c, 4).ch, 0xCB);
        EXPECT_EQ(console.cellAt(c, 19).ch, 0xCA);
    }
    for (int c : eighths) {
        EXPECT_EQ(console.cellAt(c, 4).ch, 0xD1);
        EXPECT_EQ(console.cellAt(c, 19).ch, 0xCF);
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The menus are data: each item's red letter is a letter of its label and the key that chooses
// it, and every item reaches a row of the command table, which has a handler for every code.
TEST(CommandTable, EveryMenuItemReachesAHandlerByTheLetterOfItsLabel) {
    for (const Menu* menu : menus()) {
        // Collected afresh for each menu: a letter may serve in two menus, as S does in File and
        // Playback, but not twice in one.
        std::string keys;
        for (const MenuItem& item : menu->items) {
            // Hot column 0 marks an item with no letter: it must have no key, and its command is
            // not looked up.
            if (item.hotColumn == 0) {
                EXPECT_EQ(item.key, 0) << item.label;
                continue;
            }
            // Hot columns count from 1. The check has to be fatal because the next line indexes
            // the label with the column; the cast turns a negative column into a huge number,
            // which fails too.
            ASSERT_LE(static_cast<size_t>(item.hotColumn), std::strlen(item.label)) << item.label;
            const char letter = item.label[item.hotColumn - 1];
            EXPECT_EQ(std::toupper(static_cast<unsigned char>(letter)), item.key) << item.label;
            EXPECT_EQ(keys.find(item.key), std::string::npos) << "two items on " << item.key;
            keys += item.key;
            // A chooser's item becomes the code of its choice.
            const std::vector<CommandCode> reached =
                item.command == command::ChooseQuantization
                    ? std::vector<CommandCode>{command::Quantize8, command::Quantize16,
                                               command::Quantize32, command::Quantize64}
                : item.command == command::ChooseLoudness
                    ? std::vector<CommandCode>{command::Loudness60, command::Loudness90,
                                               command::Loudness127}
                    : std::vector<CommandCode>{item.command};
            for (CommandCode code : reached) EXPECT_NE(findCommand(code), nullptr) << item.label;
        }
    }
    std::vector<CommandCode> seen;
    for (const CommandRow& row : commandTable()) {
        EXPECT_NE(row.handler, nullptr) << row.code;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), row.code), 0) << row.code;
        seen.push_back(row.code);
    }
    // NoCommand has no row, so whoever looks up a code must expect a null result.
    EXPECT_EQ(findCommand(command::NoCommand), nullptr);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The digit and symbol keys added beside the original's act on their own characters only: a
// shifted digit or a slash is another key (here followed by Insert, which shows it did
// nothing); letters still act alike plain, shifted, with Ctrl or Alt.
TEST_F(MenusTest, NewDigitAndSymbolKeysActOnTheirOwnCharactersOnly) {
    // If a key typed before Insert gave a command, readCommand would return that code and leave
    // Insert unread, failing both the comparison and the helper's own check.
    const KeyCode insert = makeKey(scan::Insert, 0);
    struct Case {
        KeyCode key;
        CommandCode code;
    } cases[] = {
        {keyForChar('1'), command::ChoosePattern1},
        {keyForChar('8'), command::ChoosePattern1 + 7},
        {keyForChar('?'), command::ShowHelp},
        {keyForChar('h'), command::ShowHelp},
        {keyForChar('H'), command::ShowHelp},
        {makeKey(scan::H, 8), command::ShowHelp},  // Ctrl-H
        {makeKey(scan::H, 0), command::ShowHelp},  // Alt-H
        {keyForChar('u'), command::Undo},
        {keyForChar('A'), command::Redo},
    };
    for (const Case& c : cases) EXPECT_EQ(commandFrom({c.key}), c.code) << std::hex << c.key;
    for (const char* p = "!@#$%^&*/"; *p; ++p)
        EXPECT_EQ(commandFrom({keyForChar(*p), insert}), command::ToggleHit) << *p;
    // This is the scan code of the 2 key with character 0: matching by scan code, as the letters
    // are, would choose pattern 2.
    EXPECT_EQ(commandFrom({makeKey(3, 0), insert}), command::ToggleHit) << "Alt-2";
}

}  // namespace
}  // namespace kv
