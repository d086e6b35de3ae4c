#pragma once
#include <cstdint>

namespace kv {

/// The Unicode code point of the glyph that code page 437 shows for a byte, the control range
/// included (0x01 is U+263A, 0x7F is U+2302); 0x00 and 0xFF show blank.
char32_t cp437ToUnicode(uint8_t byte);

}  // namespace kv
