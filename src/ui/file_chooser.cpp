/*
 * Shows a scrolling popup list of matching file names and, built on it, a popup with the pattern
 * names stored in one file. The selection has no variable of its own: it is firstShown plus the
 * cursor's line, so each step must leave the cursor on the selected line. The highlight is a
 * toggled attribute, switched off before a move and on again after it. viewPatternNames runs
 * choose first and reads the start of the chosen file before it opens its own popup.
 */
#include "ui/file_chooser.h"

#include <cstring>

#include "host/host_file.h"
#include "ui/message_box.h"
#include "ui/shown_name.h"

namespace kv {

namespace {
constexpr int kNameBytes = 20;  // a pattern name in the file
constexpr int kPatternNames = 8;
constexpr size_t kTempoBytes = 2;
}  // namespace

void FileChooser::writeName(ConsoleScreen& console, int index) {
    // "%12s" with a name from the directory: right-aligned, every byte shown as a glyph.
    std::string shown = shownName(names[static_cast<size_t>(index)], kSlotColumns);
    // A shown name of 8 bytes gets 4 blanks in front.
    for (size_t i = shown.size(); i < kSlotColumns; ++i) console.writeChar(' ');
    console.writeGlyphs(shown.data(), shown.size());
}

std::optional<std::string> FileChooser::choose(ConsoleScreen& console, const char* wildcard) {
    firstShown = 0;
    names = listMatchingFiles(wildcard);
    if (names.size() > kMaxNames) {
        showMessage(console, Message::TooManyFiles);
        names.resize(kMaxNames);
    }
    const int count = static_cast<int>(names.size());
    if (count == 0) return std::nullopt;
    const int visible = count < kVisibleLines ? count : kVisibleLines;

    open(console, 60, 5, 76, 17, colour::LightGreen, colour::Black);
    for (int i = visible - 1; i >= 0; --i) {
        console.insertLine();
        writeName(console, i);
        console.writeText("\n\r");
        console.gotoXY(1, 1);
    }
    console.gotoXY(1, 1);
    toggleHighlight(console);

    for (;;) {
        const int line = console.whereY();
        KeyCode key = console.readNewKey();
        if (scanOf(key) == scan::Down) {
            if (line == visible && firstShown == count - visible) continue;
            toggleHighlight(console);
            if (line == visible && firstShown < count - visible) {
                ++firstShown;
                console.gotoXY(1, 1);
                console.deleteLine();
                console.gotoXY(1, kVisibleLines);
            } else {
                console.gotoXY(1, line + 1);
            }
            toggleHighlight(console);
        } else if (scanOf(key) == scan::Up) {
            if (line == 1 && firstShown == 0) continue;
            toggleHighlight(console);
            if (line == 1 && firstShown > 0) {
                // The name on line 10 moves to line 11 and stays visible there.
                --firstShown;
                console.gotoXY(1, 1);
                console.insertLine();
                console.gotoXY(1, 1);
            } else {
                console.gotoXY(1, line - 1);
            }
            toggleHighlight(console);
        } else if (charOf(key) == 13) {
            const int chosen = firstShown + line - 1;
            // Makes the number of toggles even, so the attribute is back to its value before the
            // first highlight when close runs.
            toggleHighlight(console);
            close(console);
            return names[static_cast<size_t>(chosen)];
        } else if (charOf(key) == 27) {
            toggleHighlight(console);
            close(console);
            return std::nullopt;
        }
    }
}

void FileChooser::toggleHighlight(ConsoleScreen& console) {
    const int line = console.whereY();
    // Flips the seven low bits and leaves bit 7, so 0x0A becomes 0x75 and a second call restores
    // it.
    console.setTextAttribute(console.textAttribute() ^ 0x7F);
    console.gotoXY(1, line);
    writeName(console, firstShown + line - 1);
}

void FileChooser::viewPatternNames(ConsoleScreen& console) {
    std::optional<std::string> name = choose(console, "*.kvp");
    if (!name) return;

    // The tempo, then the eight names of 20 characters; a short file shows what it holds.
    uint8_t head[kTempoBytes + kPatternNames * kNameBytes] = {};
    size_t held = 0;
    HostFile file;
    if (!file.openForReading(*name)) {
        showMessage(console, Message::FileNotFound);
        return;
    }
    // A read may deliver less than asked for, so reading goes on until all 162 bytes are held; the
    // end of the file or a failed read stops it early.
    while (held < sizeof head) {
        long got = file.read(head + held, sizeof head - held);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
    }
    file.close();

    open(console, 30, 7, 53, 16, colour::LightGrey, colour::Black);
    for (int n = kPatternNames - 1; n >= 0; --n) {
        console.insertLine();
        size_t start = kTempoBytes + static_cast<size_t>(n) * kNameBytes;
        // If 70 bytes were read, the name at n = 3 starts at 62 and has 8 bytes available; later
        // names have none and show as blanks.
        size_t available = held > start ? held - start : 0;
        if (available > kNameBytes) available = kNameBytes;
        // "%-20s": up to the zero, at most 20 bytes, shown as glyphs.
        const char* text = reinterpret_cast<const char*>(head + start);
        size_t length = strnlen(text, available);
        console.writeGlyphs(text, length);
        for (size_t i = length; i < kNameBytes; ++i) console.writeChar(' ');
        console.writeText("\n\r");
        console.gotoXY(1, 1);
    }
    console.hideCursor();
    console.readChar();
    close(console);
}

}  // namespace kv
