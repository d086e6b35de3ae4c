#include "ui/file_chooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "support/console_test.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

void makeFile(const std::string& name, const std::string& bytes = "") {
    std::ofstream(name, std::ios::binary) << bytes;
}

// The chooser in a fresh folder over a screen of known cells, with the grid window current.
struct FileChooserTest : ConsoleTest {
    TemporaryFolder folder;
    FileChooser chooser;
    std::vector<uint8_t> before;
    FileChooserTest() {
        fillScreen();
        console.setWindow(16, 5, 79, 18);
        console.setTextAttribute(0x1E);
        console.gotoXY(5, 6);
        before = snapshot();
    }
    /// Files n01.kvp, n02.kvp, ... up to count.
    void makeNumberedFiles(int count) {
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "n%02d.kvp", i);
            makeFile(name);
        }
    }
    /// Types arrows ('v' Down, '^' Up) and keys.
    void typeKeys(const char* keys) {
        for (const char* k = keys; *k; ++k) {
            if (*k == 'v')
                typeExtended(scan::Down);
            else if (*k == '^')
                typeExtended(scan::Up);
            else
                terminal.type(keyForChar(*k), kMillisecond);
        }
    }
    /// List line (1..11) of the screen shown while the last key was awaited: columns 61..72.
    std::string shownLine(int line) const {
        std::string s;
        for (int c = 61; c <= 72; ++c)
            s += static_cast<char>(terminal.shown().cells[4 + line][c - 1].ch);
        return s;
    }
    uint8_t shownAttribute(int line) const { return terminal.shown().cells[4 + line][61].attr; }
    void expectScreenGivenBack() {
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(console.saveTextState().left, 16);
        EXPECT_EQ(console.whereX(), 5);
        EXPECT_EQ(console.whereY(), 6);
        EXPECT_EQ(console.textAttribute(), 0x1E);
    }
};

TEST_F(FileChooserTest, NoMatchingFileGivesNoChoiceAndShowsNothing) {
    makeFile("song.txt");
    mkdir("dir.kvp", 0755);
    makeFile(".hidden.kvp");
    EXPECT_EQ(chooser.choose(console, "*.kvp"), std::nullopt);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(terminal.frames.empty());
}

TEST_F(FileChooserTest, ThreeFilesSortedWithoutCaseAndTheEndsDoNothing) {
    makeFile("c.kvp");
    makeFile("DEMO.KVP");
    makeFile("b.kvp");
    makeFile("notes.txt");
    const struct {
        const char* keys;
        std::optional<std::string> answer;  // none: cancelled
    } cases[] = {
        {"\r", "DEMO.KVP"},   {"^\r", "DEMO.KVP"}, {"v\r", "b.kvp"},    {"vv\r", "c.kvp"},
        {"vvvvv\r", "c.kvp"}, {"vv^\r", "b.kvp"},  {"x\r", "DEMO.KVP"}, {"\x1b", std::nullopt},
    };
    for (const auto& c : cases) {
        typeKeys(c.keys);
        EXPECT_EQ(chooser.choose(console, "*.kvp"), c.answer) << c.keys;
        expectScreenGivenBack();
    }
    typeKeys("v\x1b");
    chooser.choose(console, "*.KvP");
    EXPECT_EQ(shownLine(1), "    DEMO.KVP");
    EXPECT_EQ(shownLine(2), "       b.kvp");
    EXPECT_EQ(shownLine(3), "       c.kvp");
    EXPECT_EQ(shownLine(4), "            ");
    EXPECT_EQ(shownAttribute(1), 0x20);
    EXPECT_EQ(shownAttribute(2), 0x5F);  // highlighted: white on magenta
    EXPECT_EQ(shownAttribute(3), 0x20);
    EXPECT_EQ(terminal.shown().cells[4][59].ch, 0xC9);  // the frame at 60, 5
}

TEST_F(FileChooserTest, FifteenFilesScrollFromLineTen) {
    makeNumberedFiles(15);
    const struct {
        const char* keys;
        std::optional<std::string> answer;  // none: cancelled
    } cases[] = {
        {"vvvvvvvvv\r", "n10.kvp"},             // line 10, no scroll
        {"vvvvvvvvvvv\r", "n12.kvp"},           // two scrolls, Enter on line 10
        {"vvvvvvvvvvvvvvvvvvvv\r", "n15.kvp"},  // the last name stops Down
        {"vvvvvvvvvv^^^^^^^^^^\r", "n01.kvp"},  // one scroll down, back to the top
    };
    for (const auto& c : cases) {
        typeKeys(c.keys);
        EXPECT_EQ(chooser.choose(console, "*.kvp"), c.answer) << c.keys;
        expectScreenGivenBack();
    }

    typeKeys("vvvvvvvvvvv\x1b");
    chooser.choose(console, "*.kvp");
    EXPECT_EQ(shownLine(1), "     n03.kvp");
    EXPECT_EQ(shownLine(10), "     n12.kvp");
    EXPECT_EQ(shownAttribute(10), 0x5F);
    EXPECT_EQ(shownLine(11), "            ");

    // Scrolling up moves the name on line 10 to line 11, where it stays in view.
    typeKeys("vvvvvvvvvv^^^^^^^^^^\x1b");
    EXPECT_EQ(chooser.choose(console, "*.kvp"), std::nullopt);
    EXPECT_EQ(shownLine(1), "     n01.kvp");
    EXPECT_EQ(shownAttribute(1), 0x5F);
    EXPECT_EQ(shownLine(10), "     n10.kvp");
    EXPECT_EQ(shownLine(11), "     n11.kvp");
    expectScreenGivenBack();
}

TEST_F(FileChooserTest, SixtyFilesShowMessageFourThenTheFirstFifty) {
    makeNumberedFiles(60);
    std::string downs(70, 'v');
    typeKeys((" " + downs + "\r").c_str());
    EXPECT_EQ(chooser.choose(console, "*.kvp"), "n50.kvp");
    std::string message;
    for (int c = 26; c <= 51; ++c)
        message += static_cast<char>(terminal.frames[0].cells[10][c - 1].ch);
    EXPECT_EQ(message, "  Too many files. (max=50)");
    EXPECT_EQ(chooser.names.size(), 50u);
    EXPECT_EQ(shownLine(10), "     n50.kvp");
    expectScreenGivenBack();
}

TEST_F(FileChooserTest, LongAndStrangeNamesAreKeptWholeAndShownAsGlyphs) {
    makeFile("a_very_long_pattern_name.kvp");
    makeFile("\x1b[2J\x07.kvp");
    typeKeys("v\r");
    EXPECT_EQ(chooser.choose(console, "*.kvp"), "a_very_long_pattern_name.kvp");
    EXPECT_EQ(shownLine(1), "   \x1b[2J\x07.kvp");
    EXPECT_EQ(shownLine(2), "a_very_long~");
    EXPECT_EQ(terminal.beeps(), 0);
}

// UTF-8 names show their characters where code page 437 has them, else '?'; bytes that are no
// UTF-8 (a name from a DOS disk) stay their own glyphs. The name chosen is the name on disk.
TEST_F(FileChooserTest, Utf8NamesShowTheirCharacters) {
    makeFile("\xc3\xa4.kvp");                  // a-umlaut: 0x84 on the screen
    makeFile("\xe6\x97\xa5\xe6\x9c\xac.kvp");  // two characters outside the code page
    makeFile("\x84x.kvp");                     // code page 437 already
    makeFile(
        "\xc3\xb1"
        "and\xc3\xba-long.kvp");  // cut after twelve characters
    typeKeys("v\r");
    EXPECT_EQ(chooser.choose(console, "*.kvp"), "\xc3\xa4.kvp");
    EXPECT_EQ(shownLine(1), "      \x84x.kvp");
    EXPECT_EQ(shownLine(2), "       \x84.kvp");
    EXPECT_EQ(shownLine(3),
              "\xa4"
              "and\xa3-long.~");
    EXPECT_EQ(shownLine(4), "      ??.kvp");
}

std::string patternFileHead(const char* const names[8]) {
    std::string bytes("\x78\x00", 2);  // the tempo
    for (int n = 0; n < 8; ++n) {
        std::string name(names[n]);
        name.resize(20, '\0');
        bytes += name;
    }
    return bytes;
}

// The viewer's popup inside: columns 31..52, lines 8..15.
std::string viewerLine(const ScreenImage& image, int n) {
    std::string s;
    for (int c = 31; c <= 52; ++c) s += static_cast<char>(image.cells[7 + n][c - 1].ch);
    return s;
}

TEST_F(FileChooserTest, ViewerShowsTheEightNamesOfThePatternFile) {
    const char* const names[8] = {"Intro", "Verse", "", "Chorus", "Fill", "", "Break", "Outro"};
    makeFile("song.kvp", patternFileHead(names) + std::string(4000, '\x01'));
    typeKeys("\rx");
    chooser.viewPatternNames(console);
    const ScreenImage& shown = terminal.frames.back();
    EXPECT_EQ(viewerLine(shown, 0), "Intro                 ");
    EXPECT_EQ(viewerLine(shown, 2), "                      ");
    EXPECT_EQ(viewerLine(shown, 3), "Chorus                ");
    EXPECT_EQ(viewerLine(shown, 7), "Outro                 ");
    EXPECT_EQ(shown.cells[7][30].attr, 0x70);
    EXPECT_FALSE(shown.cursorVisible);
    expectScreenGivenBack();
}

TEST_F(FileChooserTest, ViewerOfAShortOrDamagedFileShowsWhatItHolds) {
    // Name 0 fills its 20 bytes without a zero; name 1 is cut by the end of the file.
    std::string bytes = std::string("\x78\x00", 2) + "ABCDEFGHIJKLMNOPQRST" + "Hi\x1b[";
    makeFile("short.kvp", bytes);
    typeKeys("\rx");
    chooser.viewPatternNames(console);
    const ScreenImage& shown = terminal.frames.back();
    EXPECT_EQ(viewerLine(shown, 0), "ABCDEFGHIJKLMNOPQRST  ");
    EXPECT_EQ(viewerLine(shown, 1), "Hi\x1b[                  ");
    for (int n = 2; n < 8; ++n) EXPECT_EQ(viewerLine(shown, n), std::string(22, ' '));
    expectScreenGivenBack();

    makeFile("empty.kvp");
    typeKeys("\rx");  // empty.kvp comes first
    chooser.viewPatternNames(console);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(viewerLine(terminal.frames.back(), n), std::string(22, ' '));
}

TEST_F(FileChooserTest, ViewerCancelledShowsNothingMore) {
    makeFile("song.kvp");
    typeKeys("\x1b");
    chooser.viewPatternNames(console);
    expectScreenGivenBack();
    EXPECT_EQ(terminal.keysLeft(), 0u);
}

}  // namespace
}  // namespace kv
