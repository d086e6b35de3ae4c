#include <gtest/gtest.h>

#include "app/command_code.h"
#include "program_fixture.h"

namespace kv {
namespace {

using namespace command;
using EditCommands = CommandFixture;

TEST_F(EditCommands, InstrumentEditKeepsTheOldKeysEntryAndComesBackToItsLine) {
    document().instruments[5].key = 38;
    document().rebuildKeyRowMap();
    editor().drawGrid(13);
    placeCursor(9, 30);  // grid line 9 is row 5 at top row 13
    ASSERT_TRUE(execute(EditInstrument, "Snr Dm\r40\r"));
    EXPECT_STREQ(document().instruments[5].name, "Snr Dm");
    EXPECT_EQ(document().instruments[5].key, 40);
    EXPECT_EQ(document().keyRow[40 - 35], 5);
    // keyRow is indexed by key - 35. The edit adds an entry for 40 and leaves the one for 38, so
    // both keys now lead to row 5.
    EXPECT_EQ(document().keyRow[38 - 35], 5);
    EXPECT_EQ(text(13, 2, 15), "Snr Dm     40 ");
    EXPECT_EQ(console().whereX(), 1);
    EXPECT_EQ(console().whereY(), 9);
    EXPECT_EQ(editor().topRow, 13);

    // A key outside 35..97 changes no entry; on line 7 after a scroll the cursor stays there.
    editor().drawGrid(20);
    placeCursor(7, 12);  // row 14
    uint8_t before[kMappedKeys];
    std::memcpy(before, document().keyRow, sizeof before);
    ASSERT_TRUE(execute(EditInstrument, "\r\b\b30\r"));
    EXPECT_EQ(document().instruments[14].key, 30);
    EXPECT_EQ(std::memcmp(before, document().keyRow, sizeof before), 0);
    EXPECT_EQ(editor().topRow, 20);
    EXPECT_EQ(editor().stepUnderCursor(), 0);
    EXPECT_EQ(console().whereY(), 7);
}

TEST_F(EditCommands, PatternNameShowsOnTheHeaderAndLeavesTheCursorTopLeft) {
    placeCursor(6, 20);
    ASSERT_TRUE(execute(EditPatternName, "Chorus\r"));
    EXPECT_STREQ(document().patternNames[0], "Chorus");
    EXPECT_EQ(text(3, 30, 49), "Chorus              ");
    EXPECT_EQ(console().whereX(), 1);
    EXPECT_EQ(console().whereY(), 1);
    // Enter alone stores an empty name; it does not keep the old one.
    ASSERT_TRUE(execute(EditPatternName, "\r"));
    EXPECT_STREQ(document().patternNames[0], "");
    EXPECT_EQ(text(3, 30, 49), std::string(20, ' '));
}

TEST_F(EditCommands, TempoChannelAndIntroKeyAnswers) {
    struct Case {
        CommandCode code;
        const char* keys;
        const char* message;  // shown while the last key was awaited, or null
        // A pointer to member lets one loop check tempo, channel and intro key. Tempo and channel
        // refuse bad answers and keep the old value; the intro key takes -1, and an empty answer
        // becomes 0.
        int16_t SongDocument::*field;
        int16_t want;
    };
    const Case cases[] = {
        {EditTempo, "19\r ", "Tempo must be greater than 19 !", &SongDocument::tempo, 100},
        {EditTempo, "\r ", "Tempo must be greater than 19 !", &SongDocument::tempo, 100},
        {EditTempo, "20\r", nullptr, &SongDocument::tempo, 20},
        {EditTempo, "250\r", nullptr, &SongDocument::tempo, 250},
        {EditChannel, "0\r ", "Channel must be in range 1-16", &SongDocument::channel, 10},
        {EditChannel, "17\r ", "Channel must be in range 1-16", &SongDocument::channel, 10},
        {EditChannel, "\r ", "Channel must be in range 1-16", &SongDocument::channel, 10},
        {EditChannel, "16\r", nullptr, &SongDocument::channel, 16},
        {EditIntroKey, "-1\r", nullptr, &SongDocument::introKey, -1},
        {EditIntroKey, "\r", nullptr, &SongDocument::introKey, 0},
    };
    for (const Case& c : cases) {
        // The old values are put back for each row, so a refused answer shows as 100 or 10 and not
        // as something left by an earlier row.
        document().tempo = 100;
        document().channel = 10;
        document().introKey = 37;
        ASSERT_TRUE(execute(c.code, c.keys)) << c.keys;
        EXPECT_EQ(document().*(c.field), c.want) << c.code << " " << c.keys;
        if (c.message) {
            std::string shown = shownText(11, 26, 59);
            EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        }
    }
    // The settings panel shows what was stored last.
    ASSERT_TRUE(execute(EditTempo, "95\r"));
    EXPECT_EQ(text(21, 54, 56), "95 ");
    // The 0 is the intro key left by the table's last row, an empty answer.
    EXPECT_EQ(text(21, 75, 76), "0 ");
    ASSERT_TRUE(execute(EditChannel, "3\r"));
    EXPECT_EQ(text(22, 75, 76), "3 ");
}

TEST_F(EditCommands, LoudnessAndQuantizationAreStoredAndShown) {
    ASSERT_TRUE(execute(Loudness90));
    EXPECT_EQ(document().loudness, 90);
    EXPECT_EQ(text(23, 54, 56), "90 ");
    ASSERT_TRUE(execute(ToggleHit));
    EXPECT_EQ(document().patterns[0][13][0], 90);

    document().patterns[0][0][3] = 127;
    editor().drawGrid(20);
    ASSERT_TRUE(execute(Quantize8));
    EXPECT_EQ(document().quantization, 2);
    EXPECT_EQ(editor().topRow, 13);
    EXPECT_EQ(text(22, 54, 57), "1/8 ");
    // At 1/8 one step in eight is shown, so the hit on step 3 is hidden but stays in the document,
    // and the change back to 1/64 brings it into view.
    EXPECT_EQ(gridLine(14).substr(0, 9), ".       .");
    ASSERT_TRUE(execute(Quantize64));
    EXPECT_EQ(text(22, 54, 57), "1/64");
    EXPECT_EQ(gridLine(14).substr(0, 5), "...\xB2.");
}

TEST_F(EditCommands, PatternSwitchesWrapAndScrollBack) {
    editor().drawGrid(24);
    ASSERT_TRUE(execute(PreviousPattern));
    // Patterns count from 0 in the document and from 1 on the screen: stepping back from 0 wraps
    // to 7, shown as 8.
    EXPECT_EQ(document().currentPattern, 7);
    EXPECT_EQ(text(3, 75, 79), "Ptn 8");
    EXPECT_EQ(text(3, 30, 38), "Pattern 8");
    EXPECT_EQ(editor().topRow, 13);
    ASSERT_TRUE(execute(NextPattern));
    EXPECT_EQ(text(3, 75, 79), "Ptn 1");
}

TEST_F(EditCommands, CopyAndClearPatternThroughTheirQuestions) {
    document().patterns[0][2][8] = 127;
    ASSERT_TRUE(execute(CopyPattern, "3"));
    EXPECT_EQ(document().patterns[2][2][8], 127);
    EXPECT_STREQ(document().patternNames[2], "Clone of pattern 1");
    EXPECT_NE(shownText(12, 27, 59).find("to pattern nr:"), std::string::npos);
    ASSERT_TRUE(execute(CopyPattern, "\x1b"));
    ASSERT_TRUE(execute(CopyPattern, "9"));
    int copies = 0;
    for (int p = 0; p < kPatterns; ++p) copies += document().patterns[p][2][8] != 0;
    // Escape and 9 must copy nothing: the two hits are the one in pattern 1 and its copy in
    // pattern 3.
    EXPECT_EQ(copies, 2);

    // Nothing but Y clears; Y clears the cells, keeps the name and scrolls back to row 13.
    editor().drawGrid(22);
    ASSERT_TRUE(execute(ClearPattern, "n"));
    EXPECT_EQ(document().patterns[0][2][8], 127);
    EXPECT_EQ(editor().topRow, 22);
    ASSERT_TRUE(execute(ClearPattern, "y"));
    EXPECT_EQ(document().patterns[0][2][8], 0);
    EXPECT_EQ(editor().topRow, 13);
    EXPECT_EQ(gridLine(12).substr(8, 1), ".");
    EXPECT_STREQ(document().patternNames[0], "Pattern 1");
}

TEST_F(EditCommands, SongEntryRedrawsThePanelWithoutItsPrompt) {
    placeCursor(3, 5);
    ASSERT_TRUE(execute(EditSongVector, "1234\r"));
    // The vector has 30 places, and those not typed are filled with 0.
    EXPECT_EQ(text(23, 6, 35), "1234" + std::string(26, '0'));
    EXPECT_EQ(text(22, 6, 35), std::string(30, ' '));
    EXPECT_EQ(console().whereY(), 3);
    EXPECT_EQ(editor().stepUnderCursor(), 5);
}

TEST_F(EditCommands, HintsGiveTheScreenBack) {
    ASSERT_TRUE(execute(ShowClearColumnHint, " "));
    EXPECT_NE(shownText(12, 27, 59).find("column you want to clear"), std::string::npos);
    ASSERT_TRUE(execute(ShowClearRowHint, " "));
    EXPECT_NE(shownText(12, 27, 59).find("line you want to clear"), std::string::npos);
    // shownText gives the screen while the hint waited for its key, and text the screen
    // afterwards, where the word Position must no longer stand.
    EXPECT_EQ(text(11, 27, 59).find("Position"), std::string::npos);
}

}  // namespace
}  // namespace kv
