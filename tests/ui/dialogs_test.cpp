/*
 * Checks the message box, the line editor and the prompt windows by scripting a user's keys and
 * letting each dialog run until it has its answer. The keys must be queued before the dialog is
 * called, since the call does not return until it has read them. What the box looked like is then
 * read from the terminal's last image, and the console is compared with a snapshot to show that
 * the dialog put everything back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/console_test.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/prompt_window.h"

namespace kv {
namespace {

struct DialogTest : ConsoleTest {
    PromptWindow prompt;
    DialogTest() {
        EXPECT_TRUE(prompt.allocateAnswerBuffer());
        // Filled cells, a window smaller than the screen, a colour and a cursor away from the
        // corner: anything a dialog fails to restore then shows as a difference. The snapshot and
        // state have to be taken after all of these are set.
        fillScreen();
        console.setWindow(16, 5, 79, 18);
        console.setTextAttribute(0x1E);
        console.gotoXY(4, 3);
        before = snapshot();
        state = console.saveTextState();
    }
    /// The screen, window, attribute and cursor are as before the dialog.
    void expectUntouched() {
        EXPECT_EQ(snapshot(), before);
        expectTextState(state);
    }
    /// The screen as the terminal was shown it while waiting for the last key.
    std::string shownRow(int line, int from, int to) const {
        // Reads the terminal's image and not the console, because the dialog has already taken its
        // box away when it returns. Lines and columns count from 1 here, the image's cells from 0.
        std::string s;
        for (int c = from; c <= to; ++c)
            s += static_cast<char>(terminal.shown().cells[line - 1][c - 1].ch);
        return s;
    }
    /// Types keys: letters as they are, '<' Left, '>' Right, '#' Backspace, '~' Ctrl-A.
    void typeKeys(const char* keys) {
        for (const char* k = keys; *k; ++k) {
            if (*k == '<') {
                typeExtended(scan::Left);
            } else if (*k == '>') {
                typeExtended(scan::Right);
            } else if (*k == '#') {
                terminal.type(makeKey(scan::Backspace, 8), kMillisecond);
            } else if (*k == '~') {
                terminal.type(makeKey(scan::A, 1), kMillisecond);
            } else {
                terminal.type(keyForChar(*k), kMillisecond);
            }
        }
    }
    // The whole screen line by line, 80 cells a line, with the character and then the attribute of
    // each cell.
    std::vector<uint8_t> before;
    TextState state;
};

TEST_F(DialogTest, MessagesShowTheirTextInTheRedBoxUntilAnyKey) {
    EXPECT_STREQ(messageText(3), "      File not found!");
    EXPECT_STREQ(messageText(4), "  Too many files. (max=50)");
    EXPECT_STREQ(messageText(11), "  Could not write the file!");
    // A number without a message gives an empty string, not a null pointer, also below zero and
    // past the end.
    EXPECT_STREQ(messageText(7), "");
    EXPECT_STREQ(messageText(-1), "");
    EXPECT_STREQ(messageText(99), "");
    // F1 has no character, which shows that an extended key closes the box too.
    typeExtended(scan::F1);
    showMessage(console, Message::TempoTooLow);
    EXPECT_EQ(shownRow(11, 26, 59), "Tempo must be greater than 19 !   ");
    EXPECT_EQ(terminal.shown().cells[10][25].attr, 0x4F);
    // 0xC9 is the top left corner of a double-lined frame in code page 437.
    EXPECT_EQ(shownRow(10, 25, 25), "\xC9");
    EXPECT_FALSE(terminal.shown().cursorVisible);
    expectUntouched();
}

TEST_F(DialogTest, ConfirmReturnsTheUpperCasedCharacter) {
    struct Case {
        KeyCode key;
        char answer;
    } cases[] = {{keyForChar('y'), 'Y'},
                 {keyForChar('Y'), 'Y'},
                 {keyForChar('n'), 'N'},
                 {keyForChar(27), 27},
                 {makeKey(scan::F1, 0), 0}};
    // Confirm does not insist on Y or N: Escape comes back as 27 and F1 as 0. A caller has to
    // compare with the answer it acts on and treat the rest as a refusal or ignore it.
    for (const Case& c : cases) {
        terminal.type(c.key, kMillisecond);
        EXPECT_EQ(prompt.confirm(console, "File exists. Overwrite(Y/N)"), c.answer);
        EXPECT_EQ(shownRow(11, 26, 52), "File exists. Overwrite(Y/N)");
        expectUntouched();
    }
}

TEST_F(DialogTest, HintsShowTheirNotesUntilAKey) {
    type("x");
    prompt.showClearRowHint(console);
    EXPECT_EQ(shownRow(11, 27, 59), "  Position the cursor over the   ");
    EXPECT_EQ(shownRow(12, 27, 59), "     line you want to clear,     ");
    EXPECT_EQ(shownRow(13, 27, 59), "        and press Ctrl-Y         ");
    EXPECT_EQ(terminal.shown().cells[11][30].attr, 0x70);
    expectUntouched();
    type("x");
    prompt.showClearColumnHint(console);
    EXPECT_EQ(shownRow(12, 27, 59), "    column you want to clear,    ");
    EXPECT_EQ(shownRow(13, 27, 59), "        and press Ctrl-Z         ");
    expectUntouched();
}

// Result and screen are kept apart because they can differ: the text ends at its first zero byte,
// while the cells still show characters typed or drawn beyond it.
struct EditCase {
    const char* initial;
    int length;
    const char* keys;
    const char* result;
    const char* screen;  // the field's cells afterwards
};

TEST_F(DialogTest, EditLineFollowsEveryRule) {
    // In the first case "abc" is typed, Left twice goes back to position 1, and "d" replaces "b".
    // The cells read "adc", but a field that began empty ends its text after the character just
    // typed, giving "ad". In the gap cases X lands beyond the zero that ends "Snare", so it shows
    // on the screen and is not part of the text.
    const EditCase cases[] = {
        {"", 9, "abc<<d", "ad", "adc      "},                // empty start ends the text
        {"Snare", 9, ">>>>>>X", "Snare", "Snare X  "},       // Right past the end: a gap
        {"Snare", 9, ">>>>>>>>>>>X", "Snare", "Snare   X"},  // Right stops at position 9
        {"", 3, "abcdef", "abf", "abf      "},               // a full field: the last replaced
        {"Kick", 9, "#", "Kick", "Kick     "},               // Backspace at 0 does nothing
        {"Kick", 9, ">>#", "Kck", "Kck      "},              // Backspace closes the gap
        {"Kick", 9, ">>>>#", "Kic", "Kic      "},            // the last character
        {"Kick", 9, "T", "Tick", "Tick     "},               // not empty: overwrites in place
        {"100", 2, "", "10", "100      "},                   // longer text shown, cut
        {"", 9, "a~b", "ab", "ab       "},                   // control keys do nothing
        {"Tom", 9, "<<<<>", "Tom", "Tom      "},             // Left stops at 0
    };
    for (const EditCase& c : cases) {
        console.setWindow(1, 1, 80, 25);
        console.setTextAttribute(0x07);
        console.clearWindow();
        console.gotoXY(11, 4);
        typeKeys(c.keys);
        type("\r");
        char text[40];
        // Filled with a letter so that the zeros checked below must come from the initial text's
        // end or from editLine, not from an array that happened to be clear.
        std::memset(text, 'Z', sizeof text);
        std::strcpy(text, c.initial);
        editLine(console, text, c.length, sizeof text);
        EXPECT_STREQ(text, c.result) << c.initial << " / " << c.keys;
        // Everything from the end of the text up to the field's length must be zero, so the "c"
        // left over in the first case and the X after a gap are wiped from the buffer.
        for (int i = static_cast<int>(std::strlen(c.result)); i <= c.length; ++i)
            EXPECT_EQ(text[i], '\0') << c.keys << " at " << i;
        EXPECT_EQ(row(4, 11, 19), c.screen) << c.initial << " / " << c.keys;
        // The editor read every key up to Enter and stopped at none of them early.
        EXPECT_EQ(terminal.keysLeft(), 0u);
    }
}

TEST_F(DialogTest, EditLineReadsANameWithoutZeroOnlyUpToItsWidth) {
    InstrumentSlot slots[2] = {};
    std::memcpy(slots[0].name, "Hi\x1b[2JHats", 10);  // ten bytes, no zero, an escape among them
    // Neither byte is zero, so clearing that ran on from the name into the key would show in the
    // last check.
    slots[0].key = 0x4141;
    console.setWindow(1, 1, 80, 25);
    console.gotoXY(1, 1);
    type("\r");
    editLine(console, slots[0].name, 9, sizeof slots[0].name);
    // The tenth byte, "s", is replaced by the closing zero, though the row still shows it. The
    // length is given explicitly because the expected text contains that zero.
    EXPECT_EQ(std::string(slots[0].name, 10), std::string("Hi\x1b[2JHat\0", 10));
    EXPECT_EQ(row(1, 1, 10), "Hi\x1b[2JHats");  // the escape byte is a glyph in its cell
    EXPECT_EQ(slots[0].key, 0x4141);
}

TEST_F(DialogTest, EditLineKeepsEveryKeyOfABurstAndThoseTypedBeforeTheField) {
    terminal.typeAhead(keyForChar('r'));  // typed on before the prompt showed: taken
    terminal.typeBurst("ockcopy\r");      // a paste: every key arrives in one wake-up
    // Unlike waitKey, the prompt does not drop keys typed ahead: the waiting "r" and the burst
    // "ockcopy" join into one name of eight letters.
    EXPECT_STREQ(prompt.askPatternFileName(console), "rockcopy.kvp");
}

TEST_F(DialogTest, NumbersSkipBlanksTakeASignAndCutTo16Bits) {
    struct Case {
        const char* text;
        int16_t number;
    } cases[] = {{"", 0},         {"   ", 0},         {"12", 12},        {"  42", 42},
                 {"-5", -5},      {"+7", 7},          {"9x9", 9},        {"x9", 0},
                 {"-", 0},        {" -12", -12},      {"65535", -1},     {"65536", 0},
                 {"70000", 4464}, {"-32768", -32768}, {"32768", -32768}, {"123456789", -13035}};
    // Reading stops at the first character that is no digit, so "9x9" gives 9, and without any
    // digits the number is 0. Larger values keep their low 16 bits as a signed number: 70000 -
    // 65536 = 4464, and 65535 becomes -1.
    for (const auto& c : cases) EXPECT_EQ(numberFromAnswer(c.text), c.number) << c.text;
}

TEST_F(DialogTest, NumberPromptsShowTheirLabelAndReturnTheNumber) {
    struct Case {
        // A pointer to the prompt's method lets one table cover all three prompts.
        int16_t (PromptWindow::*ask)(ConsoleScreen&);
        const char* label;
        const char* keys;
        int16_t number;
    } cases[] = {
        {&PromptWindow::askTempo, "Enter new tempo=", "95\r", 95},
        {&PromptWindow::askTempo, "Enter new tempo=", "1234\r", 124},  // three characters
        {&PromptWindow::askTempo, "Enter new tempo=", "\r", 0},
        {&PromptWindow::askTempo, "Enter new tempo=", " 7\r", 7},
        {&PromptWindow::askChannel, "Enter new chann=", "-3\r", -3},
        {&PromptWindow::askChannel, "Enter new chann=", "16\r", 16},
        {&PromptWindow::askIntroKey, "Intro Instrument=", "37\r", 37},
        {&PromptWindow::askIntroKey, "Intro Instrument=", "x\r", 0},
    };
    for (const Case& c : cases) {
        type(c.keys);
        // An empty answer and one that is no number both give 0, the same as a typed 0, so a
        // caller cannot tell them apart. With "1234" the field is full after "123", and the 4
        // replaces the 3: 124.
        EXPECT_EQ((prompt.*c.ask)(console), c.number) << c.label << c.keys;
        std::string label = shownRow(11, 31, 30 + static_cast<int>(std::strlen(c.label)));
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(terminal.shown().cells[10][31].attr, 0x70);
        expectUntouched();
    }
}

TEST_F(DialogTest, FileNamePromptsAppendTheirExtension) {
    struct Case {
        const char* (PromptWindow::*ask)(ConsoleScreen&);
        const char* first;
        const char* keys;
        const char* answer;
    } cases[] = {
        {&PromptWindow::askPatternFileName, "  Enter Patterns", "demo\r", "demo.kvp"},
        {&PromptWindow::askPatternFileName, "  Enter Patterns", "abcdefghij\r", "abcdefgj.kvp"},
        {&PromptWindow::askMidiFileName, "Enter Standard MIDI", "song\r", "song.mid"},
        {&PromptWindow::askInstrumentFileName, "  Enter instrument", "\r", ".kbr"},
    };
    for (const Case& c : cases) {
        // Text from an earlier prompt must not leak into the answer: plain Enter has to give
        // ".kbr", not "leftover.kbr".
        std::strcpy(prompt.answerBuffer.get(), "leftover");
        type(c.keys);
        const char* answer = (prompt.*c.ask)(console);
        // The answer is the prompt's own buffer and no copy, so it has to be used or copied before
        // the next prompt writes there.
        EXPECT_EQ(answer, prompt.answerBuffer.get());
        // The name field holds eight characters. For "abcdefghij" the i and then the j replace the
        // h, leaving "abcdefgj" before the extension.
        EXPECT_STREQ(answer, c.answer);
        EXPECT_EQ(shownRow(6, 31, 30 + static_cast<int>(std::strlen(c.first))), c.first);
        EXPECT_EQ(shownRow(7, 31, 50), "file name (w/o ext.)");
        if (c.keys[0] != '\r') {
            EXPECT_EQ(terminal.shown().cells[7][35].attr, 0x74);  // the field is red on grey
        }
        expectUntouched();
    }
}

TEST_F(DialogTest, PatternNamePromptShowsTheNameOnTheHeaderAndLeavesTheGridWindow) {
    std::strcpy(prompt.answerBuffer.get(), "old name");
    type("Groove\r");
    const char* name = prompt.askPatternName(console);
    EXPECT_STREQ(name, "Groove");
    EXPECT_EQ(shownRow(11, 27, 39), "Pattern name=");
    EXPECT_EQ(terminal.shown().cells[10][39].attr, 0x71);
    // The new name is padded with blanks over all 20 columns, 30 to 49, so that a longer earlier
    // name leaves no tail.
    EXPECT_EQ(row(3, 30, 49), "Groove              ");
    for (int c = 30; c <= 49; ++c) EXPECT_EQ(console.cellAt(c, 3).attr, 0x1F);
    // Column 50, just right of the name, is untouched. Its character sits at byte (2 * 80 + 49) *
    // 2 = 418 of the snapshot.
    EXPECT_EQ(console.cellAt(50, 3).ch, before[(2 * 80 + 49) * 2]);
    // This prompt does not restore the cursor to 4,3 but leaves it at 1,1 of the grid window,
    // which is why expectUntouched is not used here.
    expectTextState({16, 5, 79, 18, 0x1E, 1, 1});
}

TEST_F(DialogTest, EditInstrumentRowEditsNameAndKeyInPlace) {
    SongDocument document;
    std::strcpy(document.instruments[4].name, "Snare");
    document.instruments[4].key = 38;
    typeKeys(">>>>>y\r#0\r");  // "Snarey"; the key 38 -> Backspace at 0 does nothing -> "08"
    EXPECT_EQ(prompt.editInstrumentRow(console, document, 4), 4);
    EXPECT_STREQ(document.instruments[4].name, "Snarey");
    EXPECT_EQ(document.instruments[4].key, 8);
    EXPECT_EQ(shownRow(11, 27, 39), "Instr. name= ");
    EXPECT_EQ(shownRow(12, 27, 41), "Key setting= 08");
    expectUntouched();

    document.instruments[5].key = 127;  // three digits: only two count
    std::strcpy(document.instruments[5].name, "Crash");
    type("\r\r");
    prompt.editInstrumentRow(console, document, 5);
    // Enter alone still stores the field's text, which is cut to two digits, so 127 becomes 12
    // although the box showed all three.
    EXPECT_EQ(document.instruments[5].key, 12);
    EXPECT_EQ(shownRow(12, 40, 42), "127");
}

TEST_F(DialogTest, CopyTargetTakesTheFirstDigitWithoutEnter) {
    struct Case {
        const char* keys;
        int target;
    } cases[] = {{"3", 3}, {" \r5", 5}, {"q", 0}, {"\x1b", 0}, {"0", 0}};
    // One digit is enough and no Enter is needed; blanks and Enter before it are skipped. A typed
    // 0 gives the same result as Escape or a letter, so 0 stands for no target.
    for (const Case& c : cases) {
        type(c.keys);
        PopupWindow editorScreen;
        EXPECT_EQ(askCopyTarget(console, editorScreen), c.target) << c.keys;
        EXPECT_EQ(shownRow(11, 27, 50), "       Copy this pattern");
        EXPECT_EQ(shownRow(12, 27, 48), "       to pattern nr: ");
        expectUntouched();
        // Gives waitKey a key that arrives after it has dropped the leftovers. With the script
        // empty it would have nothing to return.
        type("z");
        console.waitKey();  // drops a key handed on, as the command loop's next read does
    }
}

}  // namespace
}  // namespace kv
