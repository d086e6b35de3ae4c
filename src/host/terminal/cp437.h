#pragma once
#include <cstdint>
#include <optional>

namespace kv {

/// The Unicode character a code page 437 byte shows on the PC screen; bytes 0x00..0x1F and 0x7F
/// are glyphs there too (0x01 is a smiling face), never control characters; 0x00 is a blank.
char32_t cp437ToUnicode(uint8_t byte);

/// The code page 437 byte that shows a Unicode character, when there is one.
std::optional<uint8_t> unicodeToCp437(char32_t character);

// How a code page 437 byte looks on a terminal without Unicode: a line-drawing character of the
// terminal's alternate set, named by its VT100 letter ('l' upper-left corner, 'q' horizontal line,
// as curses' ACS_ names use), and a printable ASCII stand-in for terminals without that set.
struct AsciiGlyph {
    char ascii;        // always printable, 0x20..0x7E
    char lineDrawing;  // VT100 alternate-set letter, 0 when the byte has none
};

/// The stand-in for a code page 437 byte on a terminal without Unicode.
AsciiGlyph cp437Fallback(uint8_t byte);

}  // namespace kv
