/*
 * Checks the code page 437 tables in both directions and in their fallback form. Sweeps over the
 * byte values catch gaps and duplicates, while short tables of known pairs catch glyphs that are
 * valid but swapped. The tests share no state, so their order does not matter.
 */
#include "host/terminal/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace kv {
namespace {

// Covers C0, DEL and C1. The range stops before 0xA0 because U+00A0 is the expected glyph of byte
// 0xFF.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

TEST(Cp437, EveryByteIsAPrintableGlyph) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        char32_t c = cp437ToUnicode(static_cast<uint8_t>(b));
        EXPECT_FALSE(isControl(c));
        // Surrogate halves are not characters and have no valid UTF-8 form.
        EXPECT_FALSE(c >= 0xD800 && c < 0xE000);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 255u);  // 0x00 and 0x20 are both blank
}

TEST(Cp437, KnownGlyphs) {
    struct Case {
        uint8_t byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x1B, U'←'}, {0x0A, U'◙'}, {0x7F, U'⌂'}, {0x41, U'A'},
        {0x82, U'é'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xC9, U'╔'}, {0xCD, U'═'},
        {0xBB, U'╗'}, {0xBA, U'║'}, {0xC8, U'╚'}, {0xBC, U'╝'}, {0xCB, U'╦'}, {0xCA, U'╩'},
        {0xD1, U'╤'}, {0xCF, U'╧'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(cp437ToUnicode(c.byte), c.glyph);
    }
}

TEST(Cp437, UnicodeFindsItsByteAgain) {
    // Starts at 1 because byte 0x00 shows as a space, and a space maps back to 0x20. An empty
    // result equals no byte, so a glyph without a way back fails here too.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<uint8_t>(b))), b);
    }
    EXPECT_EQ(unicodeToCp437(U' '), 0x20);
    EXPECT_EQ(unicodeToCp437(U'中'), std::nullopt);
    // Byte 0x09 has a glyph of its own, so the tab character itself must find no byte.
    EXPECT_EQ(unicodeToCp437(U'\t'), std::nullopt);
}

TEST(Cp437, FallbackIsPrintableAsciiOrLineDrawing) {
    const char* lineLetters = "`afghjklmnopqrstuvwxyz{|}~+,-.0";
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        AsciiGlyph g = cp437Fallback(static_cast<uint8_t>(b));
        EXPECT_GE(g.ascii, 0x20);
        EXPECT_LT(g.ascii, 0x7F);
        if (g.lineDrawing) {
            EXPECT_NE(std::strchr(lineLetters, g.lineDrawing), nullptr);
        }
    }
    struct Case {
        uint8_t byte;
        char ascii, line;
    };
    // Double and single horizontals, 0xCD and 0xC4, share the letter q and differ only in ASCII,
    // '=' against '-'.
    const Case cases[] = {
        {0xC9, '+', 'l'},
        {0xBB, '+', 'k'},
        {0xC8, '+', 'm'},
        {0xBC, '+', 'j'},
        {0xCD, '=', 'q'},
        {0xC4, '-', 'q'},
        {0xBA, '|', 'x'},
        {0xCB, '+', 'w'},
        {0xCA, '+', 'v'},
        {0xB0, ':', 'h'},
        {0x41, 'A', 0},
        {0x1B, '<', ','},
        {0x00, ' ', 0},
        {0x82, 'e', 0},
        // The loudness shades of the grid stay three different glyphs either way.
        {0xB1, '*', 'a'},
        {0xB2, '#', '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(cp437Fallback(c.byte).ascii, c.ascii);
        EXPECT_EQ(cp437Fallback(c.byte).lineDrawing, c.line);
    }
}

}  // namespace
}  // namespace kv
