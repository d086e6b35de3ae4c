/*
 * Changes the document's song vector, key map, channel and pattern names. The song vector is
 * edited in place while the keys arrive, so digits typed before Enter are already stored and there
 * is no cancelling. The other commands take finished values, and check or cut them before they
 * store anything.
 */
#include "editor/song_commands.h"

#include <cstring>

#include "ui/message_box.h"

namespace kv {

namespace {
// The song-vector panel's middle line and the line of its entries: entry i at column 6 + i.
constexpr int kPanelLeft = 6, kPanelRight = 39, kPromptLine = 22, kEntryLine = 23;
constexpr uint8_t kEnter = 13, kBackspace = 8;
}  // namespace

void editSongVector(ConsoleScreen& console, SongDocument& document) {
    TextState saved = console.saveTextState();
    console.setWindow(kPanelLeft, kPromptLine, kPanelRight, kPromptLine);
    console.writeText("Enter patt. numbers, then <CR>");
    console.setWindow(kPanelLeft, kEntryLine, kPanelRight, kEntryLine);
    // Column k stands for entry k - 1; typing the thirtieth entry leaves the cursor in column 31.
    uint8_t ch = 0;
    while (ch != kEnter && console.whereX() <= kSongEntries) {
        ch = console.readChar();
        if (ch == kBackspace) {
            console.gotoXY(console.whereX() - 1, console.whereY());
        } else if (ch >= '0' && ch <= '8') {
            // The column has to be read before writeChar moves the cursor on. The digit is stored
            // as a character: '3' typed in column 5 puts '3', not the number 3, into entry 4.
            document.songVector[console.whereX() - 1] = static_cast<char>(ch);
            console.writeChar(ch);
        }
    }
    // The window comes back before the cursor, because cursor positions count from the window's
    // corner.
    console.setWindow(saved.left, saved.top, saved.right, saved.bottom);
    console.gotoXY(saved.cursorX, saved.cursorY);
}

void mapInstrumentKey(SongDocument& document, int row) {
    if (row < 0 || row >= kRows) return;
    const int key = document.instruments[row].key;
    // Key 35 is entry 0 and key 97 is entry 62. When two rows share a key, the row mapped last
    // gets it.
    if (key >= kFirstMappedKey && key <= kLastMappedKey)
        document.keyRow[key - kFirstMappedKey] = static_cast<uint8_t>(row);
}

void setChannel(ConsoleScreen& console, SongDocument& document, int channel) {
    if (channel < 1 || channel > 16) {
        showMessage(console, Message::ChannelOutOfRange);
        return;
    }
    document.channel = static_cast<int16_t>(channel);
}

void storePatternName(SongDocument& document, const char* name) {
    char* stored = document.patternNames[document.currentPattern];
    const size_t size = sizeof document.patternNames[document.currentPattern];
    // strncpy writes at most size - 1 bytes, so the last byte keeps the zero set here and a name
    // that is too long still ends.
    std::memset(stored, 0, size);
    std::strncpy(stored, name, size - 1);
}

}  // namespace kv
