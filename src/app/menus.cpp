/*
 * Turns key presses into command codes and draws what goes with them: pull-down menus, value
 * choosers, the key help and the fixed parts of the main screen. Constant tables hold the menus
 * and key bindings; readCommand searches the bindings for each key it reads and opens a menu or
 * chooser when the match calls for one. Commands are not carried out here, only returned to the
 * caller. The help is built from the same binding tables, so a key and its help text are changed
 * together.
 */
#include "app/menus.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/program.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

namespace {

using namespace command;

// Label, column of the hot letter counted from 1, key, command. Headings and blank rows have 0 for
// column and key, so pullDown neither marks nor matches them. Letter and key must be kept in step
// by hand: column 6 of "save as" is its second a, and the key is 'A'.
constexpr MenuItem kFileItems[] = {
    {"   -FILE-", 0, 0, NoCommand},
    {"new", 1, 'N', NewFile},
    {"load", 1, 'L', LoadPatternFile},
    {"save", 1, 'S', SavePatternFile},
    {"save as", 6, 'A', SavePatternFileAs},
    {"view", 1, 'V', ViewPatternFile},
    {"", 0, 0, NoCommand},
    {"   -SONG-", 0, 0, NoCommand},
    {"midifile", 1, 'M', ExportMidiFile},
    {"", 0, 0, NoCommand},
    {"quit", 1, 'Q', Quit},
};
constexpr MenuItem kPlaybackItems[] = {
    {"pattern <F1>", 1, 'P', PlayPattern},
    {"song", 1, 'S', PlaySong},
};
constexpr MenuItem kSettingsItems[] = {
    {"intro instr.", 1, 'I', EditIntroKey},    {"tempo", 1, 'T', EditTempo},
    {"channel", 1, 'C', EditChannel},          {"quantization", 1, 'Q', ChooseQuantization},
    {"pattern name", 1, 'P', EditPatternName}, {"loudness <F3>", 1, 'L', ChooseLoudness},
    {"set song", 1, 'S', EditSongVector},      {"save defaults", 6, 'D', SaveDefaults},
};
constexpr MenuItem kInstrumentsItems[] = {
    {"edit instrum.", 1, 'E', EditInstrument},
    {"load table", 1, 'L', LoadInstrumentTable},
    {"save table", 1, 'S', SaveInstrumentTable},
};
// The last two rows give hint commands only; the clearing itself is on Z and Y in kKeys.
constexpr MenuItem kEditItems[] = {
    {"clear pattern", 1, 'C', ClearPattern},
    {"copy pattern", 4, 'Y', CopyPattern},
    {"clear beat", 7, 'B', ShowClearColumnHint},
    {"clear instr.", 7, 'I', ShowClearRowHint},
};

constexpr Menu kFileMenu{1, 2, 15, 14, kFileItems};
constexpr Menu kPlaybackMenu{18, 2, 35, 5, kPlaybackItems};
constexpr Menu kSettingsMenu{32, 2, 47, 11, kSettingsItems};
constexpr Menu kInstrumentsMenu{45, 2, 60, 6, kInstrumentsItems};
constexpr Menu kEditMenu{60, 2, 75, 7, kEditItems};
constexpr const Menu* kMenus[] = {&kFileMenu, &kPlaybackMenu, &kSettingsMenu, &kInstrumentsMenu,
                                  &kEditMenu};

// The keys of the main screen: a scan code and the command it gives, or the menu it opens; with
// the line the help shows for it (keys that share a line name it on the first of them).
struct KeyBinding {
    uint8_t scanCode;
    CommandCode command;
    // When set, it wins over command, which such rows leave at NoCommand.
    const Menu* menu;
    const char* keys;  // as the help names them; null: on the line of the key before
    const char* help;
    // The character the key must also give, for the digit and symbol keys beyond the original's
    // (a shifted digit is another key); 0: the scan code alone decides, as it did.
    uint8_t character = 0;
};

// readCommand takes the first row that fits, and the help keeps this order, so a row without a
// name belongs below the one whose line covers it. Scan codes 2 to 9 are the digit keys 1 to 8:
// code 4 with '3' gives ChoosePattern1 + 2, which relies on the pattern commands being numbered
// consecutively.
constexpr KeyBinding kKeys[] = {
    {scan::F, NoCommand, &kFileMenu, "F", "File: new, load, save, save as, view, midifile, quit"},
    {scan::E, NoCommand, &kEditMenu, "E", "Edit: clear pattern, copy pattern, clear beat/instr."},
    {scan::I, NoCommand, &kInstrumentsMenu, "I", "Instruments: edit instrum., load/save table"},
    {scan::P, NoCommand, &kPlaybackMenu, "P", "Playback: pattern, song (until a key)"},
    {scan::S, NoCommand, &kSettingsMenu, "S", "Settings: intro, tempo, channel, quantization..."},
    {scan::R, RecordPattern, nullptr, "R", "record after a count-in; in a live loop: overdub"},
    {scan::Up, CursorUp, nullptr, "arrows Home End", "move over the grid; Home/End: first/last"},
    {scan::Down, CursorDown, nullptr, nullptr, nullptr},
    {scan::Left, CursorLeft, nullptr, nullptr, nullptr},
    {scan::Right, CursorRight, nullptr, nullptr, nullptr},
    {scan::Home, CursorHome, nullptr, nullptr, nullptr},
    {scan::End, CursorEnd, nullptr, nullptr, nullptr},
    {scan::Insert, ToggleHit, nullptr, "Insert", "set or clear the hit under the cursor"},
    {scan::Y, ClearRow, nullptr, "Y", "clear the row under the cursor"},
    {scan::Z, ClearColumn, nullptr, "Z", "clear the step under the cursor in every row"},
    {scan::CtrlLeft, PreviousPattern, nullptr, "Ctrl-Left/Right", "previous, next pattern"},
    {scan::CtrlRight, NextPattern, nullptr, nullptr, nullptr},
    {2, ChoosePattern1 + 0, nullptr, "1..8", "choose pattern 1..8 (playing: at the bar line)", '1'},
    {3, ChoosePattern1 + 1, nullptr, nullptr, nullptr, '2'},
    {4, ChoosePattern1 + 2, nullptr, nullptr, nullptr, '3'},
    {5, ChoosePattern1 + 3, nullptr, nullptr, nullptr, '4'},
    {6, ChoosePattern1 + 4, nullptr, nullptr, nullptr, '5'},
    {7, ChoosePattern1 + 5, nullptr, nullptr, nullptr, '6'},
    {8, ChoosePattern1 + 6, nullptr, nullptr, nullptr, '7'},
    {9, ChoosePattern1 + 7, nullptr, nullptr, nullptr, '8'},
    {scan::F1, PlayPattern, nullptr, "F1", "play the pattern until a key"},
    {scan::F2, AuditionRow, nullptr, "F2", "sound the instrument of the row"},
    {scan::F3, ChooseLoudness, nullptr, "F3", "choose the loudness of new hits"},
    {scan::Space, LiveLoop, nullptr, "Space", "loop the pattern while you edit; again: stop"},
    {scan::Enter, LiveSong, nullptr, "Enter", "play the song while you edit; again: stop"},
    {scan::K, ToggleClick, nullptr, "K T B 1..8",
     "metronome; tap tempo; a fill of pattern N (live)"},
    {scan::T, TapBeat, nullptr, nullptr, nullptr},
    {scan::B, PlayFill, nullptr, nullptr, nullptr},
    {scan::U, Undo, nullptr, "U", "undo the last change to the song"},
    {scan::A, Redo, nullptr, "A", "redo (again) what was undone"},
    {scan::H, ShowHelp, nullptr, "H ?", "this help"},
    {scan::Slash, ShowHelp, nullptr, nullptr, nullptr, '?'},
    {scan::M, ToggleMute, nullptr, "M O", "mute, solo the row under the cursor (again: off)"},
    {scan::O, ToggleSolo, nullptr, nullptr, nullptr},
    {scan::W, EditSwing, nullptr, "W", "swing of the pattern, 50 (straight) to 75 %"},
    {scan::L, EditLength, nullptr, "L", "steps of the pattern, 1..64 cells of its grid"},
    {scan::G, SwitchGrid, nullptr, "G", "switch the pattern's grid: straight 1/64, triplet 1/48"},
};

// Keys that act on their character alone, whatever scan code brings it (the keypad's too); a
// shifted one is another character. Listed in the help after the keys above.
struct CharacterBinding {
    uint8_t character;
    CommandCode command;
    const char* keys;
    const char* help;
};

// Searched before kKeys, so a character listed here wins even if its scan code is bound there.
constexpr CharacterBinding kCharacterKeys[] = {
    {'-', VelocityDown, "- = +", "lower, raise the hit's velocity by 8 (\"Vel\" below)"},
    {'=', VelocityUp, nullptr, nullptr},
    {'+', VelocityUp, nullptr, nullptr},
};

struct HotLetter {
    char letter;
    int column, line;
};

char upperCase(uint8_t ch) {
    return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
}

}  // namespace

std::span<const Menu* const> menus() {
    return kMenus;
}

// Shows the menu and lets a single key settle it: the item's command for its letter in either
// case, NoCommand for any other key. Labels are written in black first; a second pass writes the
// hot letters over them as red capitals.
CommandCode pullDown(ConsoleScreen& console, const Menu& menu) {
    PopupWindow popup;
    popup.open(console, menu.left, menu.top, menu.right, menu.bottom, colour::Cyan, colour::Yellow);
    console.setTextColor(colour::Black);
    std::string text;
    for (const MenuItem& item : menu.items) {
        // The break goes before each label but the first, so none follows the last row, where it
        // would move the cursor below the box's last text line.
        if (!text.empty() || &item != &menu.items.front()) text += "\r\n";
        text += item.label;
    }
    console.writeText(text.c_str());
    console.setTextColor(colour::Red);
    int line = 1;
    for (const MenuItem& item : menu.items) {
        if (item.hotColumn > 0) {
            console.gotoXY(item.hotColumn, line);
            // For "copy pattern", hot column 4 is label[3], the y, drawn as Y.
            console.writeChar(static_cast<uint8_t>(upperCase(item.label[item.hotColumn - 1])));
        }
        ++line;
    }
    console.hideCursor();
    const char key = upperCase(console.readChar());
    // Closed before the result goes back, so a chooser that readCommand opens next does not lie
    // over the menu.
    popup.close(console);
    for (const MenuItem& item : menu.items)
        if (item.key != 0 && item.key == key) return item.command;
    return NoCommand;
}

namespace {

// A chooser: a grey box with a title and numbered choices, one per line from line 3, the cursor
// on the line below them; returns the key read.
uint8_t choose(ConsoleScreen& console, int right, int bottom, const char* title,
               std::initializer_list<const char*> choices) {
    PopupWindow popup;
    popup.open(console, 35, 7, static_cast<int16_t>(right), static_cast<int16_t>(bottom),
               colour::LightGrey, colour::Black);
    console.writeText(title);
    int line = 3;
    for (const char* choice : choices) {
        console.gotoXY(3, line++);
        console.writeText(choice);
    }
    console.gotoXY(3, line);
    uint8_t key = console.readChar();
    popup.close(console);
    return key;
}

}  // namespace

// Any key but 1 and 2 gives 127, Escape included, so no answer means "leave it as it was".
CommandCode loudnessChooser(ConsoleScreen& console) {
    uint8_t key = choose(console, 45, 17, "Loudness", {"1)  60", "2)  90", "3) 127"});
    if (key == '1') return command::Loudness60;
    if (key == '2') return command::Loudness90;
    return command::Loudness127;
}

// Keys 5 to 7 count only when triplet is set: 6 gives Quantize24 then, but Quantize64 on a
// straight grid. Every unlisted key ends at 1/64 too, which is why '4' has no test of its own.
CommandCode quantizationChooser(ConsoleScreen& console, bool triplet) {
    // A pattern on the triplet grid adds its three values below the original's four.
    uint8_t key =
        triplet
            ? choose(console, 49, 18, "Quantization:",
                     {"1)  1/8", "2) 1/16", "3) 1/32", "4) 1/64", "5) 1/12", "6) 1/24", "7) 1/48"})
            : choose(console, 49, 15,
                     "Quantization:", {"1)  1/8", "2) 1/16", "3) 1/32", "4) 1/64"});
    // The grid is redrawn at the new spacing; the steps a coarser one skips must not stay.
    console.clearWindow();
    if (key == '1') return command::Quantize8;
    if (key == '2') return command::Quantize16;
    if (key == '3') return command::Quantize32;
    if (triplet && key == '5') return command::Quantize12;
    if (triplet && key == '6') return command::Quantize24;
    if (triplet && key == '7') return command::Quantize48;
    return command::Quantize64;
}

// Gathers the named rows of both tables and shows them in pages, each in a popup of its own. Rows
// without a name are skipped because an earlier line covers them.
void showKeyHelp(ConsoleScreen& console) {
    struct HelpLine {
        const char* keys;
        const char* help;
    };
    std::vector<HelpLine> lines;
    for (const KeyBinding& binding : kKeys)
        if (binding.keys) lines.push_back({binding.keys, binding.help});
    for (const CharacterBinding& binding : kCharacterKeys)
        if (binding.keys) lines.push_back({binding.keys, binding.help});
    // As many lines as the screen holds under the popup's title; more go on further pages.
    constexpr size_t kPageLines = kScreenLines - 3;
    // On a 25-line screen a page holds 22 lines, so the 26 named rows make two pages, of 22 and 4.
    for (size_t first = 0; first < lines.size(); first += kPageLines) {
        const size_t count = std::min(kPageLines, lines.size() - first);
        const bool last = first + count == lines.size();
        PopupWindow popup;
        // Three rows beyond the text, for the title and the frame; a full page thus ends on the
        // last screen line.
        popup.open(console, 2, 1, 78, static_cast<int16_t>(count + 3), colour::LightGrey,
                   colour::Black);
        console.gotoXY(3, 1);
        console.writeText(
            last ? "Keys                                  (any key closes this help)"
                 : "Keys                         (Escape closes, any other key: more)");
        int line = 2;
        for (size_t i = first; i < first + count; ++i) {
            console.gotoXY(3, line);
            console.setTextColor(colour::Red);
            console.writeText(lines[i].keys);
            console.setTextColor(colour::Black);
            // Names start at column 3, so one longer than 16 characters would leave no gap before
            // the help text.
            console.gotoXY(20, line++);
            console.writeText(lines[i].help);
        }
        console.hideCursor();
        const KeyCode key = console.readKey();
        popup.close(console);
        if (charOf(key) == 27) return;
    }
}

// Reads on until a key matches a binding; keys that match nothing are dropped. NoCommand can still
// come back, from a menu left without a pick, so the caller has to accept it.
CommandCode readCommand(Program& program) {
    ConsoleScreen& console = program.console;
    for (;;) {
        // The scan code decides: a letter acts alike plain, shifted, with Ctrl or Alt; a digit or
        // symbol key that the original left unbound acts on its own character only.
        // Keys typed ahead (a paste, a burst over a slow line) all act, in order.
        const KeyCode key = console.readNewKey();
        for (const CharacterBinding& binding : kCharacterKeys)
            if (binding.character == charOf(key)) return binding.command;
        for (const KeyBinding& binding : kKeys) {
            if (binding.scanCode != scanOf(key)) continue;
            // Scan code 2 that gives '!' instead of '1' must not choose pattern 1. The search goes
            // on, so a later row with the same scan code can still match.
            if (binding.character != 0 && binding.character != charOf(key)) continue;
            const CommandCode code =
                binding.menu ? pullDown(console, *binding.menu) : binding.command;
            // The choosers ask for the value their command carries.
            if (code == ChooseQuantization) {
                // The grid is a property of each pattern, so it is looked up for the current one;
                // the mask keeps the index within 0 to 7.
                const SongDocument& document = program.document;
                return quantizationChooser(
                    console,
                    document.groove[document.currentPattern & 7].grid == PatternGrid::Triplet);
            }
            if (code == ChooseLoudness) return loudnessChooser(console);
            return code;
        }
    }
}

void drawMainScreen(Program& program) {
    ConsoleScreen& console = program.console;
    console.setWindow(1, 1, kScreenColumns, 1);
    console.setTextBackground(colour::LightGreen);
    console.setTextColor(colour::Black);
    console.clearWindow();
    console.writeText(" File    Record    Playback    Settings    Instruments     Edit");
    console.setTextColor(colour::Red);
    // Columns of the capitals in the bar text above, counted from 1: its leading space puts F at
    // 2. A change to the spacing there needs new columns here.
    const HotLetter bar[] = {{'F', 2, 1},  {'R', 10, 1}, {'P', 20, 1},
                             {'S', 32, 1}, {'I', 44, 1}, {'E', 60, 1}};
    for (const HotLetter& hot : bar) {
        console.gotoXY(hot.column, hot.line);
        console.writeChar(static_cast<uint8_t>(hot.letter));
    }

    console.setTextColor(colour::Yellow);
    console.setTextBackground(colour::Blue);
    PopupWindow::drawFrame(console, 1, 4, kScreenColumns, 19);
    console.setWindow(1, 4, kScreenColumns, 19);
    program.editor.drawStepMarks();

    console.setWindow(1, 25, kScreenColumns, 25);
    console.setTextBackground(colour::LightGreen);
    console.setTextColor(colour::Black);
    console.clearWindow();
    console.gotoXY(30, 1);
    console.writeText("Kolvane - V. 2.00");
    // Drawn after the bottom line is cleared, since the clear would wipe it.
    showFileState(console, program.document.file);
    program.showSync();
    program.liveView.redrawStatus();
    // Leaves row 25 out of the window, so later clearing within the window does not touch the
    // bottom line.
    console.setWindow(1, 1, kScreenColumns, 24);
}

}  // namespace kv
