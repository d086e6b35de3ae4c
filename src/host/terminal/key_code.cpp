/*
 * Finds a character in strings laid out like the rows of a US keyboard, so its place there gives
 * the scan code.
 */
#include "host/terminal/key_code.h"

#include <cstring>

namespace kv {

KeyCode keyForChar(char c) {
    static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                       "\\zxcvbnm,./"};
    static const char* const shiftedRows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                              "|ZXCVBNM<>?"};
    // Scan codes run on along a row: 'e', at index 2 of the second, gets 16 + 2 = 18.
    static const uint8_t firstScan[] = {2, 16, 30, 43};
    unsigned char uc = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') return makeKey(scan::Enter, 13);
    if (c == ' ') return makeKey(scan::Space, ' ');
    if (c == '\t') return makeKey(scan::Tab, 9);
    if (c == 27) return makeKey(scan::Escape, 27);
    if (c == 8) return makeKey(scan::Backspace, 8);
    for (int r = 0; r < 4; ++r) {
        // For a zero c, strchr finds the terminator, which would give 2 + 12 = 14, Backspace;
        // testing c prevents that.
        if (const char* at = std::strchr(rows[r], c); at && c)
            return makeKey(static_cast<uint8_t>(firstScan[r] + (at - rows[r])), uc);
        if (const char* at = std::strchr(shiftedRows[r], c); at && c)
            return makeKey(static_cast<uint8_t>(firstScan[r] + (at - shiftedRows[r])), uc);
    }
    // Zero and characters in no row keep their value, with scan code 0.
    return makeKey(0, uc);
}

}  // namespace kv
