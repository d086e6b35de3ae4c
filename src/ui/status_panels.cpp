/*
 * Redraws the two panels below the grid and two fields of the bottom line. Each function saves the
 * console state, sets its own window and colours, writes, and restores the state, so it can run
 * while another window is current. Text positions count from the window set in the function, not
 * from the screen.
 */
#include "ui/status_panels.h"

#include <string>

#include "ui/popup_window.h"
#include "ui/shown_name.h"

namespace kv {

void drawSongVectorPanel(ConsoleScreen& console, const SongDocument& document) {
    const TextState state = console.saveTextState();
    console.setTextBackground(colour::Brown);
    console.setTextColor(colour::Black);
    PopupWindow::drawFrame(console, 1, 20, 39, 24);
    console.gotoXY(15, 1);
    console.writeText("Song Vector");
    console.setTextColor(colour::Yellow);
    console.gotoXY(5, 3);
    // The vector comes from pattern files: every byte is shown as a glyph.
    console.writeGlyphs(document.songVector, kSongEntries);
    restoreTextState(console, state);
}

void drawSettingsPanel(ConsoleScreen& console, const SongDocument& document,
                       std::optional<double> followedTempo) {
    const TextState state = console.saveTextState();
    console.setTextBackground(colour::Brown);
    console.setTextColor(colour::Black);
    PopupWindow::drawFrame(console, 40, 20, 80, 24);
    struct Label {
        int x, y;
        const char* text;
    };
    // The texts are padded so that the values line up: 13 characters from column 1 put them at 14,
    // 15 characters from column 20 at 35. drawFrame has cleared the inside, so a shorter number
    // leaves no old digits.
    for (const Label& label : {Label{1, 1, "       Tempo="}, Label{1, 2, "Quantization="},
                               Label{20, 1, "Intro instrum.="}, Label{20, 2, "       Channel="},
                               Label{1, 3, "Current Loud="}}) {
        console.gotoXY(label.x, label.y);
        console.writeText(label.text);
    }
    console.setTextColor(colour::Yellow);
    console.gotoXY(14, 1);
    if (followedTempo)
        console.writeFormatted("%-5.1f", *followedTempo);
    else
        console.writeFormatted("%d", document.tempo);
    console.gotoXY(14, 2);
    // A quantization of 4 shows as 1/16.
    console.writeFormatted("1/%d", document.quantization * 4);
    console.gotoXY(35, 1);
    console.writeFormatted("%d", document.introKey);
    console.gotoXY(35, 2);
    console.writeFormatted("%d", document.channel);
    console.gotoXY(14, 3);
    console.writeFormatted("%d", document.loudness);
    restoreTextState(console, state);
}

void showSyncStatus(ConsoleScreen& console, const std::string& text) {
    constexpr int kColumn = 48, kWidth = 17;
    const TextState state = console.saveTextState();
    console.setWindow(1, 25, kScreenColumns, 25);
    console.setTextBackground(colour::LightGreen);
    console.setTextColor(colour::Black);
    console.gotoXY(kColumn, 1);
    // Cut, then padded, to exactly 17 columns, which wipes the old status: "abc" gets 14 blanks,
    // an empty text 17.
    std::string shown = text.substr(0, kWidth);
    shown.resize(kWidth, ' ');
    console.writeText(shown.c_str());
    restoreTextState(console, state);
}

void showFileState(ConsoleScreen& console, const FileState& file) {
    const TextState state = console.saveTextState();
    console.setWindow(1, 25, kScreenColumns, 25);
    console.setTextBackground(colour::LightGreen);
    console.setTextColor(colour::White);
    console.gotoXY(66, 1);
    console.writeChar(static_cast<uint8_t>(file.modifiedMarker));
    // The name comes from the directory: shown as glyphs, padded to 12 columns.
    std::string name = shownName(file.currentFileName);
    console.writeGlyphs(name.data(), name.size());
    // An 8-character name gets 4 blanks; the field ends at column 78, short of the edge where a
    // written character could scroll the line.
    for (size_t i = name.size(); i < 12; ++i) console.writeChar(' ');
    restoreTextState(console, state);
}

}  // namespace kv
