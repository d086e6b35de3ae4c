#include "ui/line_editor.h"

#include <cstring>

namespace kv {

namespace {
constexpr int kWorkingLength = 40;
}  // namespace

void editLine(ConsoleScreen& console, char* text, int length, size_t storage) {
    if (length < 1) length = 1;
    if (length > kWorkingLength - 1) length = kWorkingLength - 1;
    const int startColumn = console.whereX();
    char working[kWorkingLength + 1] = {};  // one more zero: the text always ends in the copy
    size_t initial = strnlen(text, storage);
    if (initial > kWorkingLength) initial = kWorkingLength;
    std::memcpy(working, text, initial);
    const bool emptyStart = initial == 0;
    // The initial text may come from a file: shown as glyphs, never as control characters.
    console.writeGlyphs(working, initial);
    int position = 0;

    // Every key counts, those that arrived after the key that opened the prompt included (a
    // burst or a paste that typed on before the field was shown); only what is left of a key
    // read before (an extended key's scan code) is not taken for one.
    bool first = true;
    for (;;) {
        console.gotoXY(startColumn + position, console.whereY());
        KeyCode key = first ? console.readNewKey() : console.readKey();
        first = false;
        uint8_t ch = charOf(key);
        if (ch == 13) break;
        if (ch == 0) {
            if (scanOf(key) == scan::Left && position > 0) --position;
            if (scanOf(key) == scan::Right && position != length) ++position;
        } else if (ch == 8) {
            if (position == 0) continue;
            --position;
            for (int i = position; i < length; ++i) working[i] = working[i + 1];
            console.gotoXY(startColumn, console.whereY());
            console.writeGlyphs(working, strnlen(working, kWorkingLength));
            console.writeText(" ");
        } else if (ch >= 32 && ch <= 126) {
            if (position == length) {
                position = length - 1;
                console.gotoXY(console.whereX() - 1, console.whereY());
            }
            working[position] = static_cast<char>(ch);
            if (emptyStart) working[position + 1] = 0;
            ++position;
            console.writeChar(ch);
        }
        // Control characters, 127 and 128..255 do nothing.
    }

    size_t kept = strnlen(working, static_cast<size_t>(length));
    std::memcpy(text, working, kept);
    std::memset(text + kept, 0, static_cast<size_t>(length) + 1 - kept);
}

int16_t numberFromAnswer(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint16_t value = 0;  // arithmetic modulo 2^16: the cut to 16 bits
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + (*p - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

}  // namespace kv
