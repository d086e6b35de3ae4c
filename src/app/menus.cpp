#include "app/menus.h"

#include <initializer_list>
#include <string>

#include "app/program.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

namespace {

using namespace command;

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

// The keys of the main screen: a scan code and the command it gives, or the menu it opens.
struct KeyBinding {
    uint8_t scanCode;
    CommandCode command;
    const Menu* menu;
};

constexpr KeyBinding kKeys[] = {
    {scan::F, NoCommand, &kFileMenu},
    {scan::P, NoCommand, &kPlaybackMenu},
    {scan::S, NoCommand, &kSettingsMenu},
    {scan::I, NoCommand, &kInstrumentsMenu},
    {scan::E, NoCommand, &kEditMenu},
    {scan::R, RecordPattern, nullptr},
    {scan::Y, ClearRow, nullptr},
    {scan::Z, ClearColumn, nullptr},
    {scan::F1, PlayPattern, nullptr},
    {scan::F2, AuditionRow, nullptr},
    {scan::F3, ChooseLoudness, nullptr},
    {scan::Home, CursorHome, nullptr},
    {scan::Up, CursorUp, nullptr},
    {scan::Left, CursorLeft, nullptr},
    {scan::Right, CursorRight, nullptr},
    {scan::End, CursorEnd, nullptr},
    {scan::Down, CursorDown, nullptr},
    {scan::Insert, ToggleHit, nullptr},
    {scan::CtrlLeft, PreviousPattern, nullptr},
    {scan::CtrlRight, NextPattern, nullptr},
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

CommandCode pullDown(ConsoleScreen& console, const Menu& menu) {
    PopupWindow popup;
    popup.open(console, menu.left, menu.top, menu.right, menu.bottom, colour::Cyan, colour::Yellow);
    console.setTextColor(colour::Black);
    std::string text;
    for (const MenuItem& item : menu.items) {
        if (!text.empty() || &item != &menu.items.front()) text += "\r\n";
        text += item.label;
    }
    console.writeText(text.c_str());
    console.setTextColor(colour::Red);
    int line = 1;
    for (const MenuItem& item : menu.items) {
        if (item.hotColumn > 0) {
            console.gotoXY(item.hotColumn, line);
            console.writeChar(static_cast<uint8_t>(upperCase(item.label[item.hotColumn - 1])));
        }
        ++line;
    }
    console.hideCursor();
    const char key = upperCase(console.readChar());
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

CommandCode loudnessChooser(ConsoleScreen& console) {
    uint8_t key = choose(console, 45, 17, "Loudness", {"1)  60", "2)  90", "3) 127"});
    if (key == '1') return command::Loudness60;
    if (key == '2') return command::Loudness90;
    return command::Loudness127;
}

CommandCode quantizationChooser(ConsoleScreen& console) {
    uint8_t key =
        choose(console, 49, 15, "Quantization:", {"1)  1/8", "2) 1/16", "3) 1/32", "4) 1/64"});
    // The grid is redrawn at the new spacing; the steps a coarser one skips must not stay.
    console.clearWindow();
    if (key == '1') return command::Quantize8;
    if (key == '2') return command::Quantize16;
    if (key == '3') return command::Quantize32;
    return command::Quantize64;
}

CommandCode readCommand(Program& program) {
    ConsoleScreen& console = program.console;
    for (;;) {
        // The scan code alone decides: a letter acts alike plain, shifted, with Ctrl or Alt.
        const uint8_t scanCode = scanOf(console.waitKey());
        for (const KeyBinding& binding : kKeys) {
            if (binding.scanCode != scanCode) continue;
            const CommandCode code =
                binding.menu ? pullDown(console, *binding.menu) : binding.command;
            // The choosers ask for the value their command carries.
            if (code == ChooseQuantization) return quantizationChooser(console);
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
    // Step s stands at column 16 + s: double marks over each quarter, single over the offbeats.
    for (int column : {16, 32, 48, 64, 24, 40, 56, 72}) {
        const bool quarter = (column - 16) % 16 == 0;
        console.gotoXY(column, 1);
        console.writeChar(quarter ? 0xCB : 0xD1);
        console.gotoXY(column, 16);
        console.writeChar(quarter ? 0xCA : 0xCF);
    }

    console.setWindow(1, 25, kScreenColumns, 25);
    console.setTextBackground(colour::LightGreen);
    console.setTextColor(colour::Black);
    console.clearWindow();
    console.gotoXY(30, 1);
    console.writeText("Kolvane - V. 2.00");
    showFileState(console, program.document.file);
    if (program.linkFollower) showSyncState(console, program.linkFollower->statusText());
    console.setWindow(1, 1, kScreenColumns, 24);
}

}  // namespace kv
