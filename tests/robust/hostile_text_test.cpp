// Names from files and folders that hold terminal control sequences, C1 bytes and invalid UTF-8:
// the real program on a pseudo-terminal shows them as glyphs, and no byte it writes to the
// terminal is a control sequence of anyone but the terminal backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "files/pattern_file.h"
#include "robust/pty_session.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The hostile texts: OSC (set the title), CSI (colour, clear the screen), DCS, C1 CSI and OSC as
// raw bytes and as their UTF-8 encodings, a bell, a newline, invalid UTF-8.
const char* const kHostile[] = {
    "\x1b]0;PWNED\x07",
    "\x1b[31m\x1b[2J",
    "\x1bP1$q\x1b\\",
    "\x9b"
    "2J\x9d"
    "0;X",
    "\xc2\x9b"
    "2J",
    "\xc2\x9d"
    "0;Y\x07",
    "\xff\xfe\xc3(",
    "a\nb\rc\bd\te",
};

// Where the program's output breaks the rules: a problem found, or empty. Allowed are UTF-8
// text (or ASCII alone outside a UTF-8 locale) without C0 controls but CR, LF, BS and ESC, no
// C1 code points, and only the escape sequences a curses backend writes for xterm: CSI with
// numeric parameters, the character-set and keypad switches, no OSC, DCS or anything else.
std::string ruleBroken(const std::string& out, bool utf8) {
    static const std::string csiFinals = "@ABCDEGHJKLMPSTXZbdfghlmnrstu";
    for (size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        auto at = [&] { return " at byte " + std::to_string(i); };
        if (c == 0x1B) {
            if (i + 1 >= out.size()) return "a lone ESC" + at();
            char next = out[i + 1];
            if (next == '[') {
                size_t j = i + 2;
                while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) ||
                                          out[j] == ';' || out[j] == '?' || out[j] == '>'))
                    ++j;
                if (j >= out.size() || csiFinals.find(out[j]) == std::string::npos)
                    return "a foreign CSI sequence" + at();
                i = j + 1;
                continue;
            }
            if (next == '(' || next == ')') {
                if (i + 2 >= out.size() || (out[i + 2] != 'B' && out[i + 2] != '0'))
                    return "a foreign character-set switch" + at();
                i += 3;
                continue;
            }
            if (next == '=' || next == '>' || next == '7' || next == '8' || next == 'M') {
                i += 2;
                continue;
            }
            return std::string("ESC followed by ") + std::to_string(next) + at();
        }
        if (c < 0x20) {
            if (c != '\r' && c != '\n' && c != '\b')
                return "control byte " + std::to_string(c) + at();
            ++i;
            continue;
        }
        if (c == 0x7F) return "DEL" + at();
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (!utf8) return "a byte above 127 outside a UTF-8 locale" + at();
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > out.size()) return "invalid UTF-8" + at();
        uint32_t code = c & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            unsigned char follow = static_cast<unsigned char>(out[i + k]);
            if ((follow & 0xC0) != 0x80) return "invalid UTF-8" + at();
            code = code << 6 | (follow & 0x3F);
        }
        if (code >= 0x80 && code <= 0x9F) return "a C1 control as UTF-8" + at();
        i += length;
    }
    return {};
}

TEST(HostileText, NamesReachTheTerminalAsGlyphsOnly) {
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        TemporaryFolder folder;
        for (const char* name : {"kv.cfg", "kv2.lgo"})
            fs::copy_file(fs::path(KOLVANE_DATA_FOLDER) / name, folder.path / name);
        // A song whose pattern names and instrument names are hostile, saved under hostile names.
        SongDocument song;
        song.tempo = 120;
        for (int p = 0; p < kPatterns; ++p)
            std::memcpy(song.patternNames[p], kHostile[p % 8],
                        std::min<size_t>(std::strlen(kHostile[p % 8]), 19));
        for (int r = 0; r < kSlots; ++r) {
            std::memcpy(song.instruments[r].name, kHostile[r % 8],
                        std::min<size_t>(std::strlen(kHostile[r % 8]), 9));
            song.instruments[r].key = static_cast<int16_t>(35 + r);
        }
        std::memset(song.songVector, '0', sizeof song.songVector);
        song.songVector[0] = '1';
        for (const char* hostile : kHostile) {
            std::string name = folder.path / (std::string(hostile) + ".kvp");
            ASSERT_EQ(writePatternFile(song, name), FileOutcome::Written);
        }
        robust::PtySession session;
        session.locale = locale;
        ASSERT_TRUE(session.start(folder.path, {"--midi", "none"}));
        ASSERT_TRUE(session.waitFor("Press any key"));
        for (const char* key : {" ", "f", "l", "\x1b[B", "\x1b[B", "\r"})  // load the third
            session.type(key);
        for (const char* key : {"f", "v", "\r", " "}) session.type(key);  // view the names
        for (const char* key : {"\x1b[A", "\x1b[A", "\x1b[A", "\x1b[A"})
            session.type(key);  // the grid scrolls over every row name
        session.type("f");
        session.type("q");
        int status = session.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const bool utf8 = std::strcmp(locale, "C") != 0;
        std::string broken = ruleBroken(session.output, utf8);
        EXPECT_EQ(broken, "");
        if (!broken.empty()) {
            size_t at = std::stoul(broken.substr(broken.rfind(' ') + 1));
            ADD_FAILURE() << ::testing::PrintToString(
                session.output.substr(at > 20 ? at - 20 : 0, 60));
        }
        if (utf8) {
            EXPECT_NE(session.output.find("\xe2\x86\x90"), std::string::npos);  // ESC glyph
        }
    }
}

}  // namespace
}  // namespace kv
