/*
 * Types keys into the song entry dialog and edits the instrument key map and pattern names
 * directly, then compares the document, the keys left unread and the screen with what is expected.
 * The fixture's console, editor and document are shared by the steps of a test, so keys are queued
 * before the call that reads them.
 */
#include "editor/song_commands.h"

#include <gtest/gtest.h>

#include "editor_fixture.h"

namespace kv {
namespace {

struct SongCommandsTest : EditorFixture {
    std::string vector() const { return std::string(document.songVector, kSongEntries); }
    // Start replaces the first characters of a vector of zeros, without its terminating null, so
    // it must not exceed kSongEntries characters.
    void setVector(const char* start) {
        std::memset(document.songVector, '0', kSongEntries);
        std::memcpy(document.songVector, start, std::strlen(start));
    }
};

TEST_F(SongCommandsTest, SongEntryCases) {
    const std::string zeros(26, '0');
    const struct {
        const char* start;
        const char* typed;
        std::string want;
        size_t keysLeft;
    } cases[] = {
        {"3456", "12\r", "1256" + zeros, 0},
        {"", "1a9x2\r", "12" + std::string(28, '0'), 0},
        {"77", "\b\b5\r", "57" + std::string(28, '0'), 0},
        {"", "5\b6\b\b7\r", "7" + std::string(29, '0'), 0},
        // Thirty digits end the entry; the key after them is left for the command loop.
        {"",
         "123456781234567812345678123456"
         "9",
         "123456781234567812345678123456", 1},
    };
    // Typed digits replace entries in place: "12" over "3456" gives "1256". Letters and the digit
    // 9 are skipped, a backspace at the first entry does nothing, and one after a digit lets the
    // next digit take its place.
    for (const auto& c : cases) {
        setVector(c.start);
        editor.drawGrid(13);
        placeCursor(4, 10);
        terminal.typeText(c.typed);
        editSongVector(console, document);
        EXPECT_EQ(vector(), c.want) << c.typed;
        EXPECT_EQ(terminal.keysLeft(), c.keysLeft) << c.typed;
        // The grid window and the cursor are given back.
        EXPECT_EQ(console.saveTextState().left, 16);
        EXPECT_EQ(console.whereY(), 4);
        EXPECT_EQ(editor.stepUnderCursor(), 10);
        while (terminal.keysLeft() > 0) console.readChar();
    }
}

TEST_F(SongCommandsTest, SongEntryPromptsOnThePanelAndEchoesOnTheVectorLine) {
    setVector("");
    terminal.typeText("42\r");
    editSongVector(console, document);
    EXPECT_EQ(text(22, 6, 35), "Enter patt. numbers, then <CR>");
    EXPECT_EQ(text(23, 6, 7), "42");
}

TEST_F(SongCommandsTest, KeyMapUpdateLeavesTheOldKeysEntry) {
    const struct { int row, newKey; } cases[] = {{5, 40}, {5, 30}, {24, 97}, {0, 35}, {3, 98}};
    for (const auto& c : cases) {
        document.rebuildKeyRowMap();
        uint8_t before[kMappedKeys];
        // The copy is taken before the edit, so the loop below can show that no entry but the new
        // key's has changed.
        std::memcpy(before, document.keyRow, sizeof before);
        document.instruments[c.row].key = static_cast<int16_t>(c.newKey);
        mapInstrumentKey(document, c.row);
        for (int k = kFirstMappedKey; k <= kLastMappedKey; ++k) {
            uint8_t want = k == c.newKey ? c.row : before[k - kFirstMappedKey];
            EXPECT_EQ(document.keyRow[k - kFirstMappedKey], want)
                << c.row << " " << c.newKey << " " << k;
        }
        // Restores the row's usual key, so that the next case's rebuild starts from the usual map.
        document.instruments[c.row].key = static_cast<int16_t>(35 + c.row);
    }
    // Row 5 with key 38 edited to 40: both entries name row 5.
    document.instruments[5].key = 38;
    document.rebuildKeyRowMap();
    document.instruments[5].key = 40;
    mapInstrumentKey(document, 5);
    EXPECT_EQ(document.keyRow[40 - 35], 5);
    EXPECT_EQ(document.keyRow[38 - 35], 5);
}

TEST_F(SongCommandsTest, PatternNameIsCutTo19Characters) {
    document.currentPattern = 3;
    storePatternName(document, "A name much longer than the field");
    EXPECT_STREQ(document.patternNames[3], "A name much longer ");
    storePatternName(document, "");
    // An empty name must clear all 20 bytes, not just the first, or the tail of the old name would
    // stay in the field.
    EXPECT_EQ(std::memcmp(document.patternNames[3], std::string(20, '\0').data(), 20), 0);
}

}  // namespace
}  // namespace kv
