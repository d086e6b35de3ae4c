#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/terminal/screen_image.h"

namespace kv {

// Screens as readable text: per screen line one line of glyphs (code page 437 as UTF-8), one of
// foreground colours and one of background colours (with 8 added for blink), a hex digit per
// cell, so that a change of a cell shows in a diff at its column. The last line is the cursor.

/// The UTF-8 form of each code page 437 glyph.
inline const char* cp437Glyph(uint8_t ch) {
    static const char* const glyphs[256] = {
        "␀", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
        "↕", "‼", "¶",  "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
        "$", "%", "&",  "'", "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
        "6", "7", "8",  "9", ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
        "H", "I", "J",  "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
        "Z", "[", "\\", "]", "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
        "l", "m", "n",  "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
        "~", "⌂", "Ç",  "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
        "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
        "ó", "ú", "ñ",  "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
        "┤", "╡", "╢",  "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
        "╞", "╟", "╚",  "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
        "╪", "┘", "┌",  "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
        "Ω", "δ", "∞",  "φ", "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
        "ⁿ", "²", "■",  " ",
    };
    return glyphs[ch];
}

/// The characters of a whole screen, line after line, to look for a text anywhere on it.
inline std::string screenText(const ScreenImage& image) {
    std::string text;
    for (const auto& line : image.cells)
        for (const ScreenCell& cell : line) text += static_cast<char>(cell.ch);
    return text;
}

/// A screen as text lines.
inline std::vector<std::string> screenLines(const ScreenImage& image) {
    static const char hex[] = "0123456789ABCDEF";
    std::vector<std::string> lines;
    for (int line = 0; line < kScreenLines; ++line) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", line + 1);
        std::string glyphs = std::string(number) + " c|", fore = std::string(number) + " f|",
                    back = std::string(number) + " b|";
        for (int c = 0; c < kScreenColumns; ++c) {
            const ScreenCell& cell = image.cells[line][c];
            glyphs += cp437Glyph(cell.ch);
            fore += hex[cell.attr & 0x0F];
            back += hex[cell.attr >> 4];
        }
        lines.push_back(glyphs + "|");
        lines.push_back(fore + "|");
        lines.push_back(back + "|");
    }
    char cursor[64];
    std::snprintf(cursor, sizeof cursor, "cursor %d,%d %s", image.cursorColumn, image.cursorLine,
                  image.cursorVisible ? "shown" : "hidden");
    lines.push_back(cursor);
    return lines;
}

/// The folder of the checked-in screens.
inline std::filesystem::path goldenFolder() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "golden";
}

/// Compares a screen with tests/golden/<name>.txt, showing the lines that differ. With
/// KOLVANE_UPDATE_GOLDEN=1 in the environment the file is written instead.
inline ::testing::AssertionResult matchesGolden(const std::string& name, const ScreenImage& image) {
    const std::filesystem::path path = goldenFolder() / (name + ".txt");
    std::vector<std::string> actual = screenLines(image);
    const char* update = std::getenv("KOLVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : actual) out << line << "\n";
        return out ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure()
               << "no golden screen " << path << " (KOLVANE_UPDATE_GOLDEN=1 writes it)";
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    std::ostringstream diff;
    int differing = 0;
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        const std::string got = i < actual.size() ? actual[i] : "(none)";
        if (want == got) continue;
        ++differing;
        diff << "- " << want << "\n+ " << got << "\n";
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen differs from " << path << " in " << differing
                                         << " lines (KOLVANE_UPDATE_GOLDEN=1 rewrites it):\n"
                                         << diff.str();
}

}  // namespace kv
