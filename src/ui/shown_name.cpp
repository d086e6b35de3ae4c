#include "ui/shown_name.h"

#include <cstdint>

#include "host/terminal/cp437.h"

namespace kv {

namespace {

// The character of a well-formed UTF-8 sequence of two or more bytes at a position, with its
// length; length 0 when there is none (a plain byte, or bytes that are no UTF-8).
char32_t utf8At(const std::string& s, size_t at, size_t& length) {
    const auto c = static_cast<unsigned char>(s[at]);
    length = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
    if (length == 0 || at + length > s.size()) return length = 0;
    char32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto follow = static_cast<unsigned char>(s[at + k]);
        if ((follow & 0xC0) != 0x80) return length = 0;
        code = code << 6 | (follow & 0x3F);
    }
    // Overlong forms and UTF-16 halves are no characters.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return length = 0;
    return code;
}

}  // namespace

std::string screenBytesOfName(const std::string& name) {
    std::string shown;
    for (size_t i = 0; i < name.size();) {
        size_t length = 0;
        char32_t code = utf8At(name, i, length);
        if (length == 0) {
            shown += name[i++];  // a byte of a DOS name is its own glyph
            continue;
        }
        shown += static_cast<char>(unicodeToCp437(code).value_or('?'));
        i += length;
    }
    return shown;
}

std::string shownName(const std::string& name, size_t columns) {
    std::string shown = screenBytesOfName(name);
    if (shown.size() <= columns || columns == 0) return shown;
    return shown.substr(0, columns - 1) + '~';
}

}  // namespace kv
