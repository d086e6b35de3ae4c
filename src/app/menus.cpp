#include "app/menus.h"

#include <initializer_list>

#include "app/program.h"
#include "ui/popup_window.h"
#include "ui/status_panels.h"

namespace kv {

namespace {

struct HotLetter {
    char letter;
    int column, line;
};

// A pull-down menu: its frame, its item lines and the hot letters drawn over them in red.
struct Menu {
    int16_t left, top, right, bottom;
    const char* items;  // lines separated by "\r\n"
    HotLetter hot[8];
    int hotCount;
};

constexpr Menu kFileMenu{
    1,
    2,
    15,
    14,
    "   -FILE-\r\nnew\r\nload\r\nsave\r\nsave as\r\nview\r\n\r\n   -SONG-\r\n"
    "midifile\r\n\r\nquit",
    {{'N', 1, 2}, {'L', 1, 3}, {'S', 1, 4}, {'A', 6, 5}, {'V', 1, 6}, {'M', 1, 9}, {'Q', 1, 11}},
    7};
constexpr Menu kPlaybackMenu{18, 2, 35, 5, "pattern <F1>\r\nsong", {{'P', 1, 1}, {'S', 1, 2}}, 2};
constexpr Menu kSettingsMenu{32,
                             2,
                             47,
                             11,
                             "intro instr.\r\ntempo\r\nchannel\r\nquantization\r\npattern name\r\n"
                             "loudness <F3>\r\nset song\r\nsave defaults",
                             {{'I', 1, 1},
                              {'T', 1, 2},
                              {'C', 1, 3},
                              {'Q', 1, 4},
                              {'P', 1, 5},
                              {'L', 1, 6},
                              {'S', 1, 7},
                              {'D', 6, 8}},
                             8};
constexpr Menu kInstrumentsMenu{45,
                                2,
                                60,
                                6,
                                "edit instrum.\r\nload table\r\nsave table",
                                {{'E', 1, 1}, {'L', 1, 2}, {'S', 1, 3}},
                                3};
constexpr Menu kEditMenu{60,
                         2,
                         75,
                         7,
                         "clear pattern\r\ncopy pattern\r\nclear beat\r\nclear instr.",
                         {{'C', 1, 1}, {'Y', 4, 2}, {'B', 7, 3}, {'I', 7, 4}},
                         4};

char upperCase(uint8_t ch) {
    return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
}

// Shows a menu until exactly one key, which is returned upper-cased; typed-ahead keys count.
char pullDown(ConsoleScreen& console, const Menu& menu) {
    PopupWindow popup;
    popup.open(console, menu.left, menu.top, menu.right, menu.bottom, colour::Cyan, colour::Yellow);
    console.setTextColor(colour::Black);
    console.writeText(menu.items);
    console.setTextColor(colour::Red);
    for (int i = 0; i < menu.hotCount; ++i) {
        console.gotoXY(menu.hot[i].column, menu.hot[i].line);
        console.writeChar(static_cast<uint8_t>(menu.hot[i].letter));
    }
    console.hideCursor();
    char key = upperCase(console.readChar());
    popup.close(console);
    return key;
}

CommandCode fileCommand(char key) {
    using namespace command;
    switch (key) {
        case 'N':
            return NewFile;
        case 'L':
            return LoadPatternFile;
        case 'S':
            return SavePatternFile;
        case 'A':
            return SavePatternFileAs;
        case 'V':
            return ViewPatternFile;
        case 'M':
            return ExportMidiFile;
        case 'Q':
            return Quit;
        default:
            return NoCommand;
    }
}

CommandCode playbackCommand(char key) {
    switch (key) {
        case 'P':
            return command::PlayPattern;
        case 'S':
            return command::PlaySong;
        default:
            return command::NoCommand;
    }
}

CommandCode settingsCommand(ConsoleScreen& console, char key) {
    using namespace command;
    switch (key) {
        case 'I':
            return EditIntroKey;
        case 'T':
            return EditTempo;
        case 'C':
            return EditChannel;
        case 'Q':
            return quantizationChooser(console);
        case 'P':
            return EditPatternName;
        case 'L':
            return loudnessChooser(console);
        case 'S':
            return EditSongVector;
        case 'D':
            return SaveDefaults;
        default:
            return NoCommand;
    }
}

CommandCode instrumentsCommand(char key) {
    using namespace command;
    switch (key) {
        case 'E':
            return EditInstrument;
        case 'L':
            return LoadInstrumentTable;
        case 'S':
            return SaveInstrumentTable;
        default:
            return NoCommand;
    }
}

CommandCode editCommandOf(char key) {
    using namespace command;
    switch (key) {
        case 'C':
            return ClearPattern;
        case 'Y':
            return CopyPattern;
        case 'B':
            return ShowClearColumnHint;
        case 'I':
            return ShowClearRowHint;
        default:
            return NoCommand;
    }
}

}  // namespace

char fileMenu(ConsoleScreen& console) {
    return pullDown(console, kFileMenu);
}
char playbackMenu(ConsoleScreen& console) {
    return pullDown(console, kPlaybackMenu);
}
char settingsMenu(ConsoleScreen& console) {
    return pullDown(console, kSettingsMenu);
}
char instrumentsMenu(ConsoleScreen& console) {
    return pullDown(console, kInstrumentsMenu);
}
char editMenu(ConsoleScreen& console) {
    return pullDown(console, kEditMenu);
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
    using namespace command;
    ConsoleScreen& console = program.console;
    for (;;) {
        // The scan code alone decides: a letter acts alike plain, shifted, with Ctrl or Alt.
        switch (scanOf(console.waitKey())) {
            case scan::E:
                return editCommandOf(editMenu(console));
            case scan::R:
                return RecordPattern;
            case scan::Y:
                return ClearRow;
            case scan::I:
                return instrumentsCommand(instrumentsMenu(console));
            case scan::P:
                return playbackCommand(playbackMenu(console));
            case scan::S:
                return settingsCommand(console, settingsMenu(console));
            case scan::F:
                return fileCommand(fileMenu(console));
            case scan::Z:
                return ClearColumn;
            case scan::F1:
                return PlayPattern;
            case scan::F2:
                return AuditionRow;
            case scan::F3:
                return loudnessChooser(console);
            case scan::Home:
                return CursorHome;
            case scan::Up:
                return CursorUp;
            case scan::Left:
                return CursorLeft;
            case scan::Right:
                return CursorRight;
            case scan::End:
                return CursorEnd;
            case scan::Down:
                return CursorDown;
            case scan::Insert:
                return ToggleHit;
            case scan::CtrlLeft:
                return PreviousPattern;
            case scan::CtrlRight:
                return NextPattern;
            default:
                break;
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
    showFileState(console, false);
    console.setWindow(1, 1, kScreenColumns, 24);
}

}  // namespace kv
