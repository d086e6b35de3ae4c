#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/console_screen.h"

namespace kv {

/// The one-line editor at the cursor: edits text (holding the initial text, storage bytes of
/// room, at least length + 1) until Enter, with Left, Right, Backspace and the printable
/// characters; there is no cancel. The initial text is read up to its zero or storage bytes,
/// shown whole, and cut to length in the result, which is zero-filled up to text[length].
void editLine(ConsoleScreen& console, char* text, int length, size_t storage);

/// editLine for storage of exactly length + 1 bytes.
inline void editLine(ConsoleScreen& console, char* text, int length) {
    editLine(console, text, length, static_cast<size_t>(length) + 1);
}

/// The decimal number of an answer: leading blanks skipped, an optional sign, the digits up to
/// the first other character; 0 without digits; cut to 16 bits.
int16_t numberFromAnswer(const char* text);

}  // namespace kv
