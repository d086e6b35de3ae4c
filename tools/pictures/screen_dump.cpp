/*
 * Converts a screen image to and from its text dump, and loads a screen from either a dump or a
 * raw memory image. formatScreenDump and parseScreenDump mirror each other, so a change of layout
 * has to be made in both. loadScreenFile chooses the reader by the dump's first line, then by the
 * exact raw size. The readers fill a local image and assign it to the caller's only on success, so
 * a failed load leaves that one as it was.
 */
#include "screen_dump.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kv {

namespace {

constexpr const char* kHeader = "kolvane-screen 80x25";
constexpr size_t kRawImageSize = kScreenColumns * kScreenLines * 2;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string formatScreenDump(const ScreenImage& image) {
    std::string out = kHeader;
    char line[64];
    std::snprintf(line, sizeof line, "\ncursor %d %d %s\n", image.cursorColumn, image.cursorLine,
                  image.cursorVisible ? "shown" : "hidden");
    out += line;
    static const char kDigits[] = "0123456789ABCDEF";
    // The first pass writes the characters, the second the attributes; a cell with character 0x41
    // gives "41" in the first.
    for (int part = 0; part < 2; ++part)
        for (int y = 0; y < kScreenLines; ++y) {
            for (int x = 0; x < kScreenColumns; ++x) {
                uint8_t b = part == 0 ? image.cells[y][x].ch : image.cells[y][x].attr;
                out += kDigits[b >> 4];
                out += kDigits[b & 15];
            }
            out += '\n';
        }
    return out;
}

bool parseScreenDump(const std::string& text, ScreenImage& image, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto next = [&]() -> bool {
        if (!std::getline(in, line)) return false;
        ++number;
        // Dropping a trailing carriage return lets dumps with CRLF line ends parse too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    if (!next() || line != kHeader) {
        error = "not a screen dump (the first line is not \"" + std::string(kHeader) + "\")";
        return false;
    }
    char state[16] = "";
    int column = 0, cursorLine = 0;
    if (!next() ||
        std::sscanf(line.c_str(), "cursor %d %d %15s", &column, &cursorLine, state) != 3 ||
        (std::string(state) != "shown" && std::string(state) != "hidden")) {
        error = "line 2: expected \"cursor COLUMN LINE shown|hidden\"";
        return false;
    }
    ScreenImage parsed;
    parsed.cursorColumn = column;
    parsed.cursorLine = cursorLine;
    parsed.cursorVisible = std::string(state) == "shown";
    for (int part = 0; part < 2; ++part)
        for (int y = 0; y < kScreenLines; ++y) {
            // Two opening lines and two blocks of 25 make the 52 lines; anything after them is not
            // read.
            if (!next()) {
                error = "the dump ends at line " + std::to_string(number) + ", before its 52 lines";
                return false;
            }
            // The exact length is what allows the loop below to index line without further checks.
            if (line.size() != kScreenColumns * 2) {
                error = "line " + std::to_string(number) + ": expected 160 hex digits";
                return false;
            }
            for (int x = 0; x < kScreenColumns; ++x) {
                int hi = hexValue(line[2 * x]), lo = hexValue(line[2 * x + 1]);
                if (hi < 0 || lo < 0) {
                    error = "line " + std::to_string(number) + ": not a hex digit";
                    return false;
                }
                uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
                (part == 0 ? parsed.cells[y][x].ch : parsed.cells[y][x].attr) = b;
            }
        }
    image = parsed;
    return true;
}

bool loadScreenFile(const std::string& path, ScreenImage& image, std::string& error) {
    // Binary mode keeps the bytes of a raw image from being translated as line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that starts like a dump is judged only as a dump, so a damaged one reports its faulty
    // line rather than an unknown format.
    if (data.rfind(kHeader, 0) == 0) {
        if (parseScreenDump(data, image, error)) return true;
        error = path + ": " + error;
        return false;
    }
    if (data.size() == kRawImageSize) {
        ScreenImage raw;
        for (int y = 0; y < kScreenLines; ++y)
            for (int x = 0; x < kScreenColumns; ++x) {
                // Character and attribute alternate: the cell at x = 2, y = 1 starts at byte (80 +
                // 2) * 2 = 164.
                size_t at = (static_cast<size_t>(y) * kScreenColumns + x) * 2;
                raw.cells[y][x] =
                    ScreenCell{static_cast<uint8_t>(data[at]), static_cast<uint8_t>(data[at + 1])};
            }
        raw.cursorVisible = false;
        image = raw;
        return true;
    }
    error = path + " is neither a screen dump nor a 4000-byte screen image";
    return false;
}

}  // namespace kv
