/*
 * Translates between code page 437 bytes and Unicode, and gives each byte a plainer look for
 * terminals without Unicode. One glyph table serves both directions: a byte indexes it directly,
 * while a character is looked up by binary search in a sorted inverse built from it on first use.
 * The fallback is separate, with one table below 0x20 and one from 0x80 up, and printable ASCII
 * standing for itself. The tables are constant and the inverse does not change once built, so
 * calls may come in any order.
 */
#include "host/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kv {

namespace {

// clang-format off
constexpr char32_t kGlyphs[256] = {
    U' ',  U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ',  U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// Stand-ins for the bytes outside printable ASCII.
constexpr AsciiGlyph kFallbackLow[32] = {
    {' ', 0}, {'o', 0}, {'o', 0}, {'*', 0}, {'*', '`'}, {'*', 0}, {'*', 0}, {'o', '~'},  // 00
    {'#', 0}, {'o', 0}, {'#', 0}, {'*', 0}, {'*', 0}, {'*', 0}, {'*', 0}, {'*', 0},  // 08
    {'>', '+'}, {'<', ','}, {'|', 0}, {'!', 0}, {'P', 0}, {'S', 0}, {'_', 0}, {'|', 0},  // 10
    {'^', '-'}, {'v', '.'}, {'>', '+'}, {'<', ','}, {'L', 0}, {'-', 0}, {'^', '-'}, {'v', '.'},  // 18
};
// Indexed by the byte less 0x80. Single and double lines share a letter where their shapes match,
// so 0xC4 and 0xCD both carry 'q' and differ only in their ASCII, '-' and '='.
constexpr AsciiGlyph kFallbackHigh[128] = {
    {'C', 0}, {'u', 0}, {'e', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'a', 0}, {'c', 0},  // 80
    {'e', 0}, {'e', 0}, {'e', 0}, {'i', 0}, {'i', 0}, {'i', 0}, {'A', 0}, {'A', 0},  // 88
    {'E', 0}, {'a', 0}, {'A', 0}, {'o', 0}, {'o', 0}, {'o', 0}, {'u', 0}, {'u', 0},  // 90
    {'y', 0}, {'O', 0}, {'U', 0}, {'c', 0}, {'L', '}'}, {'Y', 0}, {'P', 0}, {'f', 0},  // 98
    {'a', 0}, {'i', 0}, {'o', 0}, {'u', 0}, {'n', 0}, {'N', 0}, {'a', 0}, {'o', 0},  // A0
    {'?', 0}, {'-', 0}, {'-', 0}, {'%', 0}, {'%', 0}, {'!', 0}, {'<', 0}, {'>', 0},  // A8
    {':', 'h'}, {'*', 'a'}, {'#', '0'}, {'|', 'x'}, {'+', 'u'}, {'+', 'u'}, {'+', 'u'}, {'+', 'k'},  // B0
    {'+', 'k'}, {'+', 'u'}, {'|', 'x'}, {'+', 'k'}, {'+', 'j'}, {'+', 'j'}, {'+', 'j'}, {'+', 'k'},  // B8
    {'+', 'm'}, {'+', 'v'}, {'+', 'w'}, {'+', 't'}, {'-', 'q'}, {'+', 'n'}, {'+', 't'}, {'+', 't'},  // C0
    {'+', 'm'}, {'+', 'l'}, {'+', 'v'}, {'+', 'w'}, {'+', 't'}, {'=', 'q'}, {'+', 'n'}, {'+', 'v'},  // C8
    {'+', 'v'}, {'+', 'w'}, {'+', 'w'}, {'+', 'm'}, {'+', 'm'}, {'+', 'l'}, {'+', 'l'}, {'+', 'n'},  // D0
    {'+', 'n'}, {'+', 'j'}, {'+', 'l'}, {'#', '0'}, {'#', 0}, {'#', 0}, {'#', 0}, {'#', 0},  // D8
    {'a', 0}, {'B', 0}, {'G', 0}, {'p', '{'}, {'S', 0}, {'s', 0}, {'u', 0}, {'t', 0},  // E0
    {'F', 0}, {'O', 0}, {'O', 0}, {'d', 0}, {'8', 0}, {'f', 0}, {'e', 0}, {'n', 0},  // E8
    {'=', 0}, {'+', 'g'}, {'>', 'z'}, {'<', 'y'}, {'(', 0}, {')', 0}, {'/', 0}, {'~', 0},  // F0
    {'o', 'f'}, {'.', '~'}, {'.', 0}, {'v', 0}, {'n', 0}, {'2', 0}, {'#', '0'}, {' ', 0},  // F8
};
// clang-format on

}  // namespace

char32_t cp437ToUnicode(uint8_t byte) {
    // The table has 256 entries, so no byte can index outside it.
    return kGlyphs[byte];
}

// Gives nothing for a character without a glyph in the table. That includes control characters:
// U+0001 is not found, although byte 0x01 has a glyph, because the table holds the smiling face
// there.
std::optional<uint8_t> unicodeToCp437(char32_t character) {
    // Sorted once: the inverse of the glyph table, the first byte kept where two share a glyph
    // (0x00 and 0x20 both show a blank).
    static const auto inverse = [] {
        std::array<std::pair<char32_t, uint8_t>, 256> pairs{};
        for (int b = 0; b < 256; ++b) pairs[b] = {kGlyphs[b], static_cast<uint8_t>(b)};
        // Sorted by character alone, as the binary search below needs; stability leaves bytes that
        // share a glyph in ascending order.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return pairs;
    }();
    auto it = std::lower_bound(inverse.begin(), inverse.end(), character,
                               [](const auto& p, char32_t c) { return p.first < c; });
    // The search stops at the first entry not below the character, which may be a larger one or
    // the end, so equality has to be checked.
    if (it == inverse.end() || it->first != character) return std::nullopt;
    // The search would land on 0x00, the first of the two blanks. Answering 0x20 keeps an ordinary
    // space a space; byte 0x00 therefore comes back as 0x20 after a round trip.
    if (character == U' ') return uint8_t{0x20};
    return it->second;
}

// Both members are filled from the byte alone; the caller picks one, as the curses terminal does
// by using the letter only if the terminal's own set has it.
AsciiGlyph cp437Fallback(uint8_t byte) {
    if (byte < 0x20) return kFallbackLow[byte];
    // For example 0x82, an accented e, reads entry 2 and gives a plain 'e' with no line-drawing
    // letter.
    if (byte >= 0x80) return kFallbackHigh[byte - 0x80];
    if (byte == 0x7F) return {'^', 0};
    return {static_cast<char>(byte), 0};
}

}  // namespace kv
