// Builds Kolvane's default data from the text sources in data/: kv.cfg, kv2.lgo, the instrument
// tables and the bundled songs, written with the program's own file writers, and a C++ source
// holding the default kv.cfg and kv2.lgo for `kolvane --init`.
//
//   kolvane_data SOURCE_FOLDER OUTPUT_FOLDER GENERATED_CPP

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/configuration.h"
#include "files/file_stream.h"
#include "files/instrument_table.h"
#include "files/pattern_file.h"
#include "song/song_document.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

constexpr int kColumns = 80, kLines = 25;

// Every error in the sources or the output ends the program here with status 1. Because it never
// returns, functions such as rowOf and velocityOf may end in a call to it without a return value.
[[noreturn]] void fail(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    std::exit(1);
}

// The lines of a text source, each with its place for messages; comments are cut unless kept.
struct Line {
    // Path and line number joined by a colon, as in "songs/a.song:12".
    std::string where;
    std::string text;
};

// Line numbers count from 1 and include blank lines, so that messages point at the right place. A
// carriage return at the end is dropped, which lets sources with DOS line ends read the same. With
// cutComments a '#' ends the line wherever it stands, so no name in such a source can contain one.
std::vector<Line> readLines(const fs::path& path, bool cutComments) {
    std::ifstream in(path);
    if (!in) fail(path.string(), "cannot be read");
    std::vector<Line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (cutComments) {
            std::string::size_type hash = text.find('#');
            if (hash != std::string::npos) text.erase(hash);
        }
        lines.push_back({path.string() + ":" + std::to_string(number), text});
    }
    return lines;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Only blanks and tabs are removed. For "  ab " the first kept character is at 2 and the last at
// 3, so two characters are copied. A line of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text after the first n words of a line.
std::string restAfter(const std::string& text, int n) {
    // Each round skips the blanks before a word and then the word itself. For "36 Low Tom" and n =
    // 1 it stops at index 2, and the trimmed rest is "Low Tom", with the blank inside the name
    // kept. A line that ends with the nth word gives an empty string.
    std::string::size_type at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find_first_not_of(" \t", at);
        at = text.find_first_of(" \t", at);
        if (at == std::string::npos) return "";
    }
    return trimmed(text.substr(at));
}

// The whole word must be a decimal number within low..high, both included. Something like "12x"
// leaves end on the 'x' and is refused. A number too large for long is clamped by strtol and then
// fails the range check.
int number(const Line& line, const std::string& word, int low, int high) {
    char* end = nullptr;
    long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || value < low || value > high)
        fail(line.where, "'" + word + "' is not a number from " + std::to_string(low) + " to " +
                             std::to_string(high));
    return static_cast<int>(value);
}

bool sameIgnoringCase(const std::string& a, const char* b) {
    // The lengths are compared first, so std::equal never reads past the end of b. The casts
    // matter because tolower is undefined for negative char values.
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// ---- kits -----------------------------------------------------------------------------------

struct Kit {
    // Zeroed at the start, so a slot that the kit file leaves out has key 0 and an empty name.
    InstrumentSlot slots[kSlots]{};
};

// Each line that is not blank fills the next slot with a key from 0 to 127 and a name, which may
// be missing or contain blanks. The order of the lines is therefore the order of the grid rows.
// The slot after the 25 rows is optional.
Kit readKit(const fs::path& path) {
    Kit kit;
    int slot = 0;
    for (const Line& line : readLines(path, true)) {
        std::vector<std::string> w = words(line.text);
        if (w.empty()) continue;
        if (slot == kSlots) fail(line.where, "a kit has at most 26 slots");
        InstrumentSlot& s = kit.slots[slot++];
        s.key = static_cast<int16_t>(number(line, w[0], 0, 127));
        std::string name = restAfter(line.text, 1);
        if (name.size() > 9) fail(line.where, "the name '" + name + "' is longer than 9");
        // One byte more than the name is copied to bring its terminating zero along; nine
        // characters therefore take ten bytes.
        std::memcpy(s.name, name.c_str(), name.size() + 1);
    }
    if (slot < kRows) fail(path.string(), "a kit needs the 25 rows of the grid");
    return kit;
}

// The reference points into the map, so it is valid as long as the map keeps that entry. Callers
// copy the slots at once.
const Kit& findKit(const std::map<std::string, Kit>& kits, const Line& line,
                   const std::string& name) {
    auto it = kits.find(name);
    if (it == kits.end()) fail(line.where, "no kit named '" + name + "' in kits/");
    return it->second;
}

// ---- kv.cfg ---------------------------------------------------------------------------------

SongDocument readDefaults(const fs::path& path, const std::map<std::string, Kit>& kits) {
    SongDocument document;
    bool haveKit = false;
    for (const Line& line : readLines(path, true)) {
        std::vector<std::string> w = words(line.text);
        if (w.empty()) continue;
        if (w.size() != 2) fail(line.where, "expected a setting and one value");
        if (w[0] == "tempo") {
            document.tempo = static_cast<int16_t>(number(line, w[1], 20, 999));
        } else if (w[0] == "quantization") {
            // The range check alone would let 3 or 10 through, so the four permitted values are
            // compared one by one.
            int q = number(line, w[1], 2, 16);
            if (q != 2 && q != 4 && q != 8 && q != 16)
                fail(line.where, "quantization 2, 4, 8 or 16");
            document.quantization = static_cast<int16_t>(q);
        } else if (w[0] == "channel") {
            document.channel = static_cast<int16_t>(number(line, w[1], 1, 16));
        } else if (w[0] == "intro") {
            document.introKey = static_cast<int16_t>(number(line, w[1], 0, 127));
        } else if (w[0] == "kit") {
            std::memcpy(document.instruments, findKit(kits, line, w[1]).slots,
                        sizeof document.instruments);
            haveKit = true;
        } else {
            fail(line.where, "unknown setting '" + w[0] + "'");
        }
    }
    if (!haveKit) fail(path.string(), "no kit given");
    return document;
}

// ---- songs ----------------------------------------------------------------------------------

int velocityOf(const Line& line, char c) {
    switch (c) {
        case '.':
        case '-':
            return 0;
        case 'g':
            return 40;
        case 'o':
            return 70;
        case 'x':
            return 100;
        case 'X':
            return 127;
        default:
            if (c >= '1' && c <= '9') return 14 * (c - '0');
            fail(line.where, std::string("'") + c + "' is no step (. g o x X 1..9)");
    }
}

// Finds the grid row, counted from 0, for the first word of a step line. Names are tried before
// numbers, so an instrument whose name starts with a digit is still found, and the first of two
// equal names wins. A name with a blank in it cannot equal a single word, so its row has to be
// given by number: "3" means index 2.
int rowOf(const SongDocument& song, const Line& line, const std::string& word) {
    for (int r = 0; r < kRows; ++r)
        if (sameIgnoringCase(word, song.instruments[r].name)) return r;
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])))
        return number(line, word, 1, kRows) - 1;
    fail(line.where, "no instrument '" + word + "' in the song's kit");
}

// Reads a song source line by line, with pattern holding the index of the pattern being filled, or
// -1 before the first one. The kit must come before any pattern, because step lines find their row
// by the names in the song's kit. The song line may stand anywhere. A line that matches none of
// the keywords with the right number of words is taken as a step line once a pattern has begun,
// and is an error before that.
SongDocument readSong(const fs::path& path, const std::map<std::string, Kit>& kits) {
    SongDocument song;
    for (int p = 0; p < kPatterns; ++p)
        std::snprintf(song.patternNames[p], sizeof song.patternNames[p], "Pattern %d", p + 1);
    // The entries are characters, and '0' marks the unused ones. A song line overwrites only as
    // many as it gives, so "song 1 1 2" leaves "112" followed by zeros.
    std::memset(song.songVector, '0', sizeof song.songVector);
    bool haveKit = false, haveSong = false;
    int pattern = -1;
    std::vector<bool> rowsGiven;
    for (const Line& line : readLines(path, true)) {
        std::vector<std::string> w = words(line.text);
        if (w.empty()) continue;
        if (w[0] == "tempo" && w.size() == 2) {
            song.tempo = static_cast<int16_t>(number(line, w[1], 20, 999));
        } else if (w[0] == "kit" && w.size() == 2) {
            // Rows already placed by name would belong to other instruments if the kit changed
            // now.
            if (pattern >= 0) fail(line.where, "the kit comes before the patterns");
            std::memcpy(song.instruments, findKit(kits, line, w[1]).slots, sizeof song.instruments);
            haveKit = true;
        } else if (w[0] == "pattern" && w.size() >= 2) {
            if (!haveKit) fail(line.where, "a kit must come before the patterns");
            pattern = number(line, w[1], 1, kPatterns) - 1;
            // Without a name after the number, the "Pattern n" set at the start stays.
            std::string name = restAfter(line.text, 2);
            if (name.size() > 19) fail(line.where, "a pattern name has at most 19 characters");
            if (!name.empty())
                std::memcpy(song.patternNames[pattern], name.c_str(), name.size() + 1);
            // Starts afresh at every pattern line, so the check for rows given twice applies
            // within one pattern block.
            rowsGiven.assign(kRows, false);
        } else if (w[0] == "song") {
            std::string digits;
            // The words are joined, so "1122 3344" and "1 1 2 2 3 3 4 4" mean the same.
            for (size_t i = 1; i < w.size(); ++i) digits += w[i];
            if (digits.empty() || digits.size() > kSongEntries)
                fail(line.where, "a song has 1 to 30 entries");
            for (char d : digits)
                if (d < '1' || d > '8') fail(line.where, "song entries are patterns 1..8");
            std::memcpy(song.songVector, digits.data(), digits.size());
            haveSong = true;
        } else {
            if (pattern < 0) fail(line.where, "unknown line '" + trimmed(line.text) + "'");
            int row = rowOf(song, line, w[0]);
            if (rowsGiven[row]) fail(line.where, "row '" + w[0] + "' given twice");
            rowsGiven[row] = true;
            // Blanks and '|' only group the steps for the eye and do not count as columns.
            std::string steps;
            for (size_t i = 1; i < w.size(); ++i)
                for (char c : w[i])
                    if (c != '|') steps += c;
            int n = static_cast<int>(steps.size());
            if (n != 8 && n != 16 && n != 32 && n != 64)
                fail(line.where, "a bar has 8, 16, 32 or 64 columns, not " + std::to_string(n));
            // A bar with fewer columns is spread evenly over the kSteps steps: column i goes to
            // step i * (kSteps / n). The steps between are not written here.
            for (int i = 0; i < n; ++i)
                song.patterns[pattern][row][i * (kSteps / n)] =
                    static_cast<uint8_t>(velocityOf(line, steps[i]));
        }
    }
    if (!haveKit || !haveSong) fail(path.string(), "a song needs a kit and a song line");
    return song;
}

// ---- the start screen -----------------------------------------------------------------------

// Code page 437 as Unicode, so that the art can be drawn with the characters it shows.
const char32_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Decodes UTF-8 and gives one code page 437 byte for each character, so the length of the result
// is the number of screen cells. A character's byte is its index in kCp437.
std::vector<uint8_t> cp437Line(const Line& line) {
    std::vector<uint8_t> out;
    const std::string& s = line.text;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The first byte tells how many bytes follow: none below 0x80, one from 0xC0, two from
        // 0xE0, three from 0xF0. A value from 0x80 to 0xBF cannot begin a character and gives -1.
        // The test below also refuses a character cut off by the end of the line.
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) fail(line.where, "not UTF-8");
        // The mask keeps the payload bits of the first byte, and each further byte adds six. For
        // 0xC3 0xA4 that is 3, then 3 * 64 + 0x24 = 0xE4, found at index 0x84.
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (s[i + k] & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        // The search starts at index 1, so a zero character is refused and never becomes a cell.
        const char32_t* at = std::find(kCp437 + 1, kCp437 + 256, code);
        if (at == kCp437 + 256) fail(line.where, "a character that code page 437 does not have");
        out.push_back(static_cast<uint8_t>(at - kCp437));
    }
    return out;
}

// Reads the start screen in three parts: a header with the colour legend and pad letter, 25 lines
// of characters after "screen", and 25 lines of colour letters after "colours". The result has two
// bytes per cell, character then attribute, line by line from the top left: 80 * 25 * 2 = 4000
// bytes.
std::vector<uint8_t> readScreen(const fs::path& path) {
    std::map<char, uint8_t> legend;
    char pad = 0;
    std::vector<std::vector<uint8_t>> characters;
    std::vector<std::string> colours;
    enum { Header, Characters, Colours } part = Header;
    // Comments are kept by readLines because '#' may be part of the art. Only the header cuts
    // them, so '#' cannot serve as a legend letter.
    for (const Line& line : readLines(path, false)) {
        if (part == Header) {
            std::string text = line.text.substr(0, line.text.find('#'));
            std::vector<std::string> w = words(text);
            if (w.empty()) continue;
            if (w[0] == "legend" && w.size() == 3 && w[1].size() == 1 && w[2].size() == 2) {
                legend[w[1][0]] = static_cast<uint8_t>(std::strtol(w[2].c_str(), nullptr, 16));
            } else if (w[0] == "pad" && w.size() == 2 && w[1].size() == 1) {
                pad = w[1][0];
            } else if (w[0] == "screen" && w.size() == 1) {
                part = Characters;
            } else {
                fail(line.where, "expected legend, pad or screen");
            }
        } else if (part == Characters && line.text == "colours") {
            part = Colours;
        } else if (part == Characters) {
            std::vector<uint8_t> cells = cp437Line(line);
            if (cells.size() > kColumns) fail(line.where, "longer than 80 cells");
            // Short lines are filled with blanks, so an empty line in this part is an empty screen
            // line and counts towards the 25.
            cells.resize(kColumns, ' ');
            characters.push_back(cells);
        } else {
            if (line.text.size() > kColumns) fail(line.where, "longer than 80 cells");
            std::string letters = line.text;
            // Short colour lines are filled with the pad letter, which needs a legend entry like
            // any other letter. Lines of the full 80 letters work without a pad.
            letters.resize(kColumns, pad);
            for (char l : letters)
                if (!legend.count(l)) fail(line.where, std::string("no legend for '") + l + "'");
            colours.push_back(letters);
        }
    }
    if (characters.size() != kLines || colours.size() != kLines)
        fail(path.string(), "the screen and its colours need 25 lines each");
    std::vector<uint8_t> image;
    for (int y = 0; y < kLines; ++y)
        for (int x = 0; x < kColumns; ++x) {
            image.push_back(characters[y][x]);
            // Each letter was looked up when its line was read, so the index operator finds an
            // entry here and does not add one.
            image.push_back(legend[colours[y][x]]);
        }
    return image;
}

// ---- output ---------------------------------------------------------------------------------

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as a C++ array, sixteen to a line, followed by a constant with its size. The
// size comes from sizeof in the generated code, so it cannot differ from the array.
void writeArray(std::ofstream& out, const char* name, const std::vector<uint8_t>& bytes) {
    out << "const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", bytes[i]);
        out << hex;
    }
    out << "\n};\nconst size_t " << name << "Size = sizeof " << name << ";\n\n";
}

void expect(bool ok, const fs::path& path) {
    if (!ok) fail(path.string(), "could not be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        fail("kolvane_data", "usage: kolvane_data SOURCE_FOLDER OUTPUT_FOLDER GENERATED_CPP");
    // All three paths are made absolute before the chdir below; relative ones would afterwards be
    // looked up from the output folder.
    const fs::path source = fs::absolute(argv[1]);
    const fs::path output = fs::absolute(argv[2]);
    const fs::path generated = fs::absolute(argv[3]);
    fs::create_directories(output);
    fs::create_directories(generated.parent_path());

    std::map<std::string, Kit> kits;
    // Kits are read first, since both the defaults and the songs refer to them. A kit is known by
    // its file name without the extension: "rock.kit" is "rock" in a kit line.
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "kits"))
        if (entry.path().extension() == ".kit")
            kits[entry.path().stem().string()] = readKit(entry.path());

    SongDocument defaults = readDefaults(source / "kv.cfg.txt", kits);
    std::vector<uint8_t> screen = readScreen(source / "kv2.lgo.txt");

    // kv.cfg is always written into the current folder.
    if (chdir(output.c_str()) != 0) fail(output.string(), "cannot be entered");
    expect(writeConfiguration(defaults), output / "kv.cfg");
    FileStream stream;
    // The bare name puts the file in the output folder, which is the current folder by now.
    stream.open("kv2.lgo", Direction::Writing, TransferMode::Raw);
    stream.write(screen.data(), screen.size());
    stream.close();
    expect(!stream.failed(), output / "kv2.lgo");

    for (const auto& [name, kit] : kits) {
        // The table writer takes a whole document, so each kit is wrapped in a new one with only
        // its instruments filled in.
        SongDocument table;
        std::memcpy(table.instruments, kit.slots, sizeof table.instruments);
        expect(writeInstrumentTable(table, name + ".kbr") == FileOutcome::Written,
               output / (name + ".kbr"));
    }
    // Each song is read and written on its own, so the order of the folder entries does not
    // matter. An error in one ends the program, and files written before it stay in the folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "songs")) {
        if (entry.path().extension() != ".song") continue;
        std::string name = entry.path().stem().string() + ".kvp";
        expect(writePatternFile(readSong(entry.path(), kits), name) == FileOutcome::Written,
               output / name);
    }

    std::ofstream out(generated);
    out << "// Generated by tools/kolvane_data from data/kv.cfg.txt and data/kv2.lgo.txt.\n"
           "#include \"app/default_data.h\"\n\nnamespace kv {\n\n";
    // The bytes are read back from the files just written, so the generated defaults match what
    // the writers put on disk.
    writeArray(out, "kDefaultConfiguration", fileBytes(output / "kv.cfg"));
    writeArray(out, "kDefaultStartScreen", fileBytes(output / "kv2.lgo"));
    out << "}  // namespace kv\n";
    // Closing flushes what is still buffered, so the test below also catches an error in the last
    // write. A file that could not be opened fails the same test.
    out.close();
    if (!out) fail(generated.string(), "could not be written");
    return 0;
}
