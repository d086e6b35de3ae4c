/*
 * Draws the song vector panel, the settings panel and the file state over a screen of known
 * letters and compares characters and colours cell by cell. Each test gets a fresh document from
 * the fixture, sets values in it and calls one drawing function. The fixture also sets a window,
 * attribute and cursor position, which must be the same after every drawing.
 */
#include "ui/status_panels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/console_test.h"

namespace kv {
namespace {

// The panels over a screen of known cells, with the grid cursor somewhere in the grid window.
struct StatusPanelsTest : ConsoleTest {
    SongDocument document;
    StatusPanelsTest() {
        fillScreen();
        console.setWindow(16, 5, 79, 18);
        console.setTextAttribute(0x1E);
        console.gotoXY(7, 9);
        // The entries are characters, so an empty one is the digit '0' and not a zero byte.
        std::memset(document.songVector, '0', sizeof document.songVector);
    }
    void expectStateKept() { expectTextState({16, 5, 79, 18, 0x1E, 7, 9}); }
    // Two hex digits for each cell, background first: yellow on brown, 0x6E, becomes "6E".
    std::string attributes(int line, int from, int to) const {
        static const char hex[] = "0123456789ABCDEF";
        std::string s;
        for (int c = from; c <= to; ++c) {
            s += hex[console.cellAt(c, line).attr >> 4];
            s += hex[console.cellAt(c, line).attr & 15];
        }
        return s;
    }
};

TEST_F(StatusPanelsTest, SongVectorPanelShowsTheThirtyEntries) {
    // Six bytes with an escape character among them, which must appear as a glyph. The literal is
    // split because "\x1b5" would be read as one longer hex escape.
    std::memcpy(document.songVector,
                "1232\x1b"
                "5",
                6);
    drawSongVectorPanel(console, document);
    EXPECT_EQ(row(20, 1, 39), frameLine('\xC9', '\xCD', '\xBB', 39));
    EXPECT_EQ(row(21, 1, 39), "\xBA              Song Vector            \xBA");
    EXPECT_EQ(row(22, 1, 39), frameLine('\xBA', ' ', '\xBA', 39));
    EXPECT_EQ(row(23, 1, 39),
              "\xBA    1232\x1b"
              "5000000000000000000000000   \xBA");
    EXPECT_EQ(row(24, 1, 39), frameLine('\xC8', '\xCD', '\xBC', 39));
    EXPECT_EQ(attributes(23, 5, 7), "606E6E");  // black on brown, then yellow entries
    // The thirty entries fill columns 6..35, so the yellow ends at 35 and column 36 has the
    // panel's own colour again.
    EXPECT_EQ(attributes(23, 35, 36), "6E60");
    EXPECT_EQ(console.cellAt(40, 20).ch, 'A' + (19 * 80 + 39) % 26);  // the panel ends at 39
    expectStateKept();
}

TEST_F(StatusPanelsTest, SettingsPanelShowsTheValuesAndNothingOfLongerOldOnes) {
    document.tempo = 120;
    document.quantization = 16;
    document.introKey = 37;
    document.channel = 10;
    document.loudness = 127;
    drawSettingsPanel(console, document);
    EXPECT_EQ(row(20, 40, 80), frameLine('\xC9', '\xCD', '\xBB', 41));
    // The value starts at column 54, after "Tempo=", which is why the colours checked below change
    // between 53 and 54.
    EXPECT_EQ(row(21, 40, 80), "\xBA       Tempo=120   Intro instrum.=37   \xBA");
    // The note value shown is four times the stored number: 16 gives 1/64, and 2 gives 1/8 further
    // down.
    EXPECT_EQ(row(22, 40, 80), "\xBAQuantization=1/64         Channel=10   \xBA");
    EXPECT_EQ(row(23, 40, 80),
              "\xBA"
              "Current Loud=127                       \xBA");
    EXPECT_EQ(attributes(21, 52, 56), "60606E6E6E");
    EXPECT_EQ(attributes(22, 73, 76), "60606E6E");
    expectStateKept();

    // Each new value is shorter than the one on the screen, so a digit left behind would show,
    // such as 950 for 95.
    document.tempo = 95;
    document.quantization = 2;
    document.loudness = 60;
    document.channel = 1;
    drawSettingsPanel(console, document);
    EXPECT_EQ(row(21, 41, 58), "       Tempo=95   ");
    EXPECT_EQ(row(22, 41, 58), "Quantization=1/8  ");
    EXPECT_EQ(row(22, 60, 79), "       Channel=1    ");
    EXPECT_EQ(row(23, 41, 58), "Current Loud=60   ");
    expectStateKept();
}

// Column 66 holds the marker and 67..78 the name, padded to twelve characters or cut to eleven and
// a '~'. The cases share one screen, so the padding must also wipe out the name before it.
TEST_F(StatusPanelsTest, FileStateShowsMarkerAndNameFromColumn66) {
    const struct {
        const char* name;
        bool modified;
        const char* shown;  // columns 66..78
    } cases[] = {
        {"<NONAME>", false, " <NONAME>    "},
        {"<NONAME>", true, "*<NONAME>    "},
        {"ABCDEFGH.KVP", true, "*ABCDEFGH.KVP"},
        {"a.kvp", false, " a.kvp       "},
        {"a_much_longer_name.kvp", false, " a_much_long~"},
        {"\x1b[31m\x07.kvp", true, "*\x1b[31m\x07.kvp  "},
    };
    for (const auto& c : cases) {
        document.file.setCurrentFileName(c.name);
        document.file.modifiedMarker = c.modified ? '*' : ' ';
        showFileState(console, document.file);
        EXPECT_EQ(row(25, 66, 78), c.shown) << c.name;
        std::string whiteOnGreen;
        for (int i = 0; i < 13; ++i) whiteOnGreen += "2F";
        EXPECT_EQ(attributes(25, 66, 78), whiteOnGreen);
        // The cells on both sides of the thirteen keep their letters.
        EXPECT_EQ(console.cellAt(65, 25).ch, 'A' + (24 * 80 + 64) % 26);
        EXPECT_EQ(console.cellAt(79, 25).ch, 'A' + (24 * 80 + 78) % 26);
        // The 0x07 in the last name is drawn as a glyph and must not sound the bell.
        EXPECT_EQ(terminal.beeps(), 0);
        expectStateKept();
    }
    EXPECT_STREQ(document.file.currentFileName, "\x1b[31m\x07.kvp");  // kept whole
}

}  // namespace
}  // namespace kv
