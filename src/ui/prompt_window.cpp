/*
 * Runs the questions, hints and input prompts, each in a popup that opens, reads and closes within
 * the call. Plain numbers are typed into a local buffer through editLine and converted by
 * numberFromAnswer; pattern and file names are typed into the shared answerBuffer, whose pointer
 * is returned. That text lasts until the next name prompt overwrites it or the buffer is freed, so
 * a caller that needs it longer must copy it. editInstrumentRow writes straight into the song
 * document.
 */
#include "ui/prompt_window.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ui/line_editor.h"
#include "ui/out_of_memory.h"

namespace kv {

namespace {
char upperCase(uint8_t ch) {
    // Only a to z change, 'y' (121) to 'Y' (89); other bytes pass as they are.
    return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
}
}  // namespace

bool PromptWindow::allocateAnswerBuffer() {
    // nothrow turns a failed allocation into null, and the () zero-fills the characters. reset
    // also frees an earlier buffer, so pointers into that one end here.
    answerBuffer.reset(new (std::nothrow) char[kAnswerLength]());
    return answerBuffer != nullptr;
}

char* PromptWindow::answer() {
    // The buffer is obtained on first use; reportOutOfMemory does not return, so the result is
    // never null.
    if (!answerBuffer && !allocateAnswerBuffer()) reportOutOfMemory();
    return answerBuffer.get();
}

char PromptWindow::confirm(ConsoleScreen& console, const char* question) {
    open(console, 25, 10, 60, 12, colour::Red, colour::White);
    console.writeText(question);
    console.hideCursor();
    char answer = upperCase(console.readChar());
    close(console);
    return answer;
}

void PromptWindow::showHint(ConsoleScreen& console, const char* note) {
    open(console, 26, 10, 60, 14, colour::LightGrey, colour::Black);
    console.writeText(note);
    console.hideCursor();
    // The scan code left over from an extended key read before must not dismiss the hint at once.
    console.readNewKey();
    close(console);
}

void PromptWindow::showClearRowHint(ConsoleScreen& console) {
    showHint(console,
             "  Position the cursor over the\n\r     line you want to clear,\n\r        and "
             "press Ctrl-Y");
}

void PromptWindow::showClearColumnHint(ConsoleScreen& console) {
    showHint(console,
             "  Position the cursor over the\n\r    column you want to clear,\n\r        and "
             "press Ctrl-Z");
}

int16_t PromptWindow::askNumber(ConsoleScreen& console, const char* label, int length) {
    open(console, 30, 10, 52, 12, colour::LightGrey, colour::Black);
    console.writeText(label);
    // Three characters and the closing zero: length may be at most 3, as editLine writes up to
    // text[length].
    char text[4] = {};
    editLine(console, text, length, sizeof text);
    int16_t number = numberFromAnswer(text);
    close(console);
    return number;
}

std::optional<int> PromptWindow::askOptionalNumber(ConsoleScreen& console, const char* label,
                                                   int length) {
    open(console, 30, 10, 52, 12, colour::LightGrey, colour::Black);
    console.writeText(label);
    char text[4] = {};
    editLine(console, text, length, sizeof text);
    close(console);
    // Enter alone is the way out of a prompt that has no cancel: it changes nothing.
    if (text[std::strspn(text, " ")] == '\0') return std::nullopt;
    // An answer that is not blank but has no digits, such as "x", gives 0, not nullopt.
    return numberFromAnswer(text);
}

std::optional<int> PromptWindow::askSwing(ConsoleScreen& console) {
    return askOptionalNumber(console, "Swing (50-75 %):", 2);
}

std::optional<int> PromptWindow::askLength(ConsoleScreen& console) {
    return askOptionalNumber(console, "Steps (1-64):", 2);
}

int16_t PromptWindow::askIntroKey(ConsoleScreen& console) {
    return askNumber(console, "Intro Instrument=", 2);
}

int16_t PromptWindow::askChannel(ConsoleScreen& console) {
    return askNumber(console, "Enter new chann=", 2);
}

int16_t PromptWindow::askTempo(ConsoleScreen& console) {
    return askNumber(console, "Enter new tempo=", 3);
}

const char* PromptWindow::askPatternName(ConsoleScreen& console) {
    char* name = answer();
    open(console, 26, 10, 60, 13, colour::LightGrey, colour::Black);
    console.writeText("Pattern name=");
    // The field starts right after the label, whose 13 characters run from column 27 to 39.
    console.setWindow(40, 11, 60, 12);
    console.setTextColor(colour::Blue);
    name[0] = '\0';
    editLine(console, name, kAnswerLength - 1, kAnswerLength);
    close(console);
    // The new name shows at once on the grid header; the grid window is current again.
    console.setWindow(1, 1, kScreenColumns, kScreenLines);
    console.gotoXY(30, 3);
    console.setTextBackground(colour::Blue);
    console.setTextColor(colour::White);
    // The padding to 20 columns wipes what a longer old name left behind.
    console.writeFormatted("%-20s", name);
    console.setWindow(16, 5, 79, 18);
    console.setTextColor(colour::Yellow);
    return name;
}

int PromptWindow::editInstrumentRow(ConsoleScreen& console, SongDocument& document, int row) {
    // Such a row would index outside document.instruments; it is handed back before any popup
    // opens.
    if (row < 0 || row >= kSlots) return row;
    InstrumentSlot& slot = document.instruments[row];
    open(console, 26, 8, 60, 14, colour::LightGrey, colour::Black);
    console.gotoXY(1, 3);
    console.writeText("Instr. name= ");
    console.writeText("\n\rKey setting= ");
    console.setWindow(40, 11, 60, 14);
    console.setTextColor(colour::Blue);
    console.gotoXY(1, 1);
    editLine(console, slot.name, 9, sizeof slot.name);
    console.gotoXY(1, 2);
    char key[8];
    std::snprintf(key, sizeof key, "%d", slot.key);
    editLine(console, key, 2, sizeof key);
    slot.key = numberFromAnswer(key);
    close(console);
    return row;
}

const char* PromptWindow::askFileName(ConsoleScreen& console, const char* what,
                                      const char* extension) {
    char* name = answer();
    open(console, 30, 5, 53, 9, colour::LightGrey, colour::Black);
    console.writeFormatted("%s\n\r%s\n\r", what, "file name (w/o ext.)");
    console.gotoXY(6, 3);
    console.setTextColor(colour::Red);
    name[0] = '\0';
    editLine(console, name, 8, kAnswerLength);
    close(console);
    // Eight characters and the extension: at most 12 in all.
    std::strncat(name, extension, 4);
    // Enter alone returns the extension by itself, such as ".mid", not an empty text.
    return name;
}

const char* PromptWindow::askInstrumentFileName(ConsoleScreen& console) {
    return askFileName(console, "  Enter instrument", ".kbr");
}

const char* PromptWindow::askMidiFileName(ConsoleScreen& console) {
    return askFileName(console, "Enter Standard MIDI", ".mid");
}

const char* PromptWindow::askPatternFileName(ConsoleScreen& console) {
    return askFileName(console, "  Enter Patterns", ".kvp");
}

int askCopyTarget(ConsoleScreen& console, PopupWindow& window) {
    window.open(console, 26, 10, 60, 13, colour::LightGrey, colour::Black);
    console.writeText("       Copy this pattern\n\r       to pattern nr: ");
    std::optional<int> digit = console.readDigit();
    window.close(console);
    // A typed 0 and a key that is no digit look the same to the caller.
    return digit.value_or(0);
}

}  // namespace kv
