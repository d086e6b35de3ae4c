#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr Nanos kMs = kMillisecond;

// Everything a byte string decodes to once the Escape delay has long passed.
std::vector<KeyCode> decode(KeyDecoder& decoder, const std::string& bytes) {
    decoder.feed(bytes, 0);
    decoder.expire(kSecond);
    std::vector<KeyCode> keys;
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    return keys;
}

std::vector<KeyCode> decode(const std::string& bytes) {
    KeyDecoder decoder;
    return decode(decoder, bytes);
}

std::vector<KeyCode> drain(KeyDecoder& decoder) {
    std::vector<KeyCode> keys;
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    return keys;
}

struct Row {
    const char* what;
    std::string bytes;
    KeyCode key;
};

// One row per sequence that terminals send for a key.
const Row kSequences[] = {
    // Characters with their scan codes.
    {"a", "a", 0x1E61},
    {"A", "A", 0x1E41},
    {"z", "z", 0x2C7A},
    {"1", "1", 0x0231},
    {"0", "0", 0x0B30},
    {"!", "!", 0x0221},
    {"-", "-", 0x0C2D},
    {"=", "=", 0x0D3D},
    {"[", "[", 0x1A5B},
    {";", ";", 0x273B},
    {"'", "'", 0x2827},
    {"`", "`", 0x2960},
    {"backslash", "\\", 0x2B5C},
    {",", ",", 0x332C},
    {".", ".", 0x342E},
    {"/", "/", 0x352F},
    {"?", "?", 0x353F},
    {"space", " ", 0x3920},
    {"Enter CR", "\r", 0x1C0D},
    {"Enter LF", "\n", 0x1C0D},
    {"Tab", "\t", 0x0F09},
    {"Backspace DEL", "\x7f", 0x0E08},
    {"Backspace BS", "\b", 0x0E08},
    {"Escape alone", "\x1b", 0x011B},
    // Ctrl-letters: raw mode makes Ctrl-C, Ctrl-Y and Ctrl-Z keys.
    {"Ctrl-A", "\x01", 0x1E01},
    {"Ctrl-C", "\x03", 0x2E03},
    {"Ctrl-S", "\x13", 0x1F13},
    {"Ctrl-Y", "\x19", 0x1519},
    {"Ctrl-Z", "\x1a", 0x2C1A},
    // Alt-keys: Escape, then the key.
    {"Alt-f",
     "\x1b"
     "f",
     0x2100},
    {"Alt-F",
     "\x1b"
     "F",
     0x2100},
    {"Alt-q", "\x1bq", 0x1000},
    {"Alt-1",
     "\x1b"
     "1",
     0x7800},
    {"Alt-Backspace", "\x1b\x7f", 0x0E00},
    // Function keys: xterm, tmux/screen.
    {"F1 xterm", "\x1bOP", 0x3B00},
    {"F2 xterm", "\x1bOQ", 0x3C00},
    {"F3 xterm", "\x1bOR", 0x3D00},
    {"F4 xterm", "\x1bOS", 0x3E00},
    {"F5", "\x1b[15~", 0x3F00},
    {"F6", "\x1b[17~", 0x4000},
    {"F7", "\x1b[18~", 0x4100},
    {"F8", "\x1b[19~", 0x4200},
    {"F9", "\x1b[20~", 0x4300},
    {"F10", "\x1b[21~", 0x4400},
    {"F11", "\x1b[23~", 0x8500},
    {"F12", "\x1b[24~", 0x8600},
    // rxvt and VT220.
    {"F1 rxvt", "\x1b[11~", 0x3B00},
    {"F2 rxvt", "\x1b[12~", 0x3C00},
    {"F3 rxvt", "\x1b[13~", 0x3D00},
    {"F4 rxvt", "\x1b[14~", 0x3E00},
    {"Shift-F3 rxvt", "\x1b[25~", 0x5600},
    // The Linux console.
    {"F1 linux", "\x1b[[A", 0x3B00},
    {"F2 linux", "\x1b[[B", 0x3C00},
    {"F3 linux", "\x1b[[C", 0x3D00},
    {"F4 linux", "\x1b[[D", 0x3E00},
    {"F5 linux", "\x1b[[E", 0x3F00},
    // Modified function keys (xterm).
    {"Shift-F1", "\x1b[1;2P", 0x5400},
    {"Ctrl-F1", "\x1b[1;5P", 0x5E00},
    {"Alt-F2", "\x1b[1;3Q", 0x6900},
    {"Ctrl-F5", "\x1b[15;5~", 0x6200},
    {"Shift-F12", "\x1b[24;2~", 0x8800},
    // Arrows, normal and application cursor mode.
    {"Up", "\x1b[A", 0x4800},
    {"Down", "\x1b[B", 0x5000},
    {"Right", "\x1b[C", 0x4D00},
    {"Left", "\x1b[D", 0x4B00},
    {"Up app", "\x1bOA", 0x4800},
    {"Down app", "\x1bOB", 0x5000},
    {"Right app", "\x1bOC", 0x4D00},
    {"Left app", "\x1bOD", 0x4B00},
    // Home and End in every common form.
    {"Home 1~", "\x1b[1~", 0x4700},
    {"End 4~", "\x1b[4~", 0x4F00},
    {"Home 7~ rxvt", "\x1b[7~", 0x4700},
    {"End 8~ rxvt", "\x1b[8~", 0x4F00},
    {"Home CSI H", "\x1b[H", 0x4700},
    {"End CSI F", "\x1b[F", 0x4F00},
    {"Home SS3 H", "\x1bOH", 0x4700},
    {"End SS3 F", "\x1bOF", 0x4F00},
    // The editing block.
    {"Insert", "\x1b[2~", 0x5200},
    {"Delete", "\x1b[3~", 0x5300},
    {"PageUp", "\x1b[5~", 0x4900},
    {"PageDown", "\x1b[6~", 0x5100},
    {"Ctrl-Delete", "\x1b[3;5~", 0x9300},
    {"Shift-Tab", "\x1b[Z", 0x0F00},
    // Ctrl-Left and Ctrl-Right.
    {"Ctrl-Left xterm", "\x1b[1;5D", 0x7300},
    {"Ctrl-Right xterm", "\x1b[1;5C", 0x7400},
    {"Ctrl-Left rxvt", "\x1bOd", 0x7300},
    {"Ctrl-Right rxvt", "\x1bOc", 0x7400},
    {"Ctrl-Left old xterm", "\x1b[5D", 0x7300},
    {"Ctrl-Right old xterm", "\x1b[5C", 0x7400},
    {"Ctrl-Left SS3 5", "\x1bO5D", 0x7300},
    {"Ctrl-Right SS3 5", "\x1bO5C", 0x7400},
    {"Ctrl-Home", "\x1b[1;5H", 0x7700},
    {"Ctrl-End", "\x1b[1;5F", 0x7500},
    {"Ctrl-Up", "\x1b[1;5A", 0x8D00},
    {"Alt-Up", "\x1b[1;3A", 0x9800},
    {"Shift-Left", "\x1b[1;2D", 0x4B00},
    {"Shift-Up rxvt", "\x1b[a", 0x4800},
    {"Ctrl-Home rxvt", "\x1b[7^", 0x7700},
    {"Shift-Home rxvt", "\x1b[7$", 0x4700},
    // The numeric keypad in application mode.
    {"keypad 0", "\x1bOp", 0x5200},
    {"keypad 1", "\x1bOq", 0x4F00},
    {"keypad 2", "\x1bOr", 0x5000},
    {"keypad 3", "\x1bOs", 0x5100},
    {"keypad 4", "\x1bOt", 0x4B00},
    {"keypad 5", "\x1bOu", 0x4C00},
    {"keypad 6", "\x1bOv", 0x4D00},
    {"keypad 7", "\x1bOw", 0x4700},
    {"keypad 8", "\x1bOx", 0x4800},
    {"keypad 9", "\x1bOy", 0x4900},
    {"keypad .", "\x1bOn", 0x5300},
    {"keypad Enter", "\x1bOM", 0x1C0D},
    {"keypad +", "\x1bOk", 0x4E2B},
    {"keypad -", "\x1bOm", 0x4A2D},
    {"keypad *", "\x1bOj", 0x372A},
    {"keypad /", "\x1bOo", 0x352F},
    {"keypad 5 xterm", "\x1b[E", 0x4C00},
    // Typed characters of the PC character set.
    {"e acute", "\xc3\xa9", 0x0082},
    {"u umlaut", "\xc3\xbc", 0x0081},
};

TEST(KeyDecoder, DecodesTheSequencesOfRealTerminals) {
    for (const Row& row : kSequences) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(decode(row.bytes), std::vector<KeyCode>{row.key});
    }
}

TEST(KeyDecoder, DecodesEachSequenceInTheMiddleOfOthers) {
    // Every sequence between two letters, all in one read, as a fast typist or a paste gives.
    for (const Row& row : kSequences) {
        SCOPED_TRACE(row.what);
        std::vector<KeyCode> expected{0x1E61, row.key, 0x3062};
        if (row.bytes == "\x1b") expected[1] = 0x3000;  // Escape then b within the delay: Alt-b
        if (row.bytes == "\x1b") expected.pop_back();
        EXPECT_EQ(decode("a" + row.bytes + "b"), expected);
    }
}

TEST(KeyDecoder, SwallowsUnknownSequencesWhole) {
    const char* unknown[] = {
        "\x1b[200~",      // bracketed paste start
        "\x1b[99~",       // no such key
        "\x1b[?1;2c",     // a device attributes reply
        "\x1b[<0;12;5M",  // an SGR mouse report
        "\x1b[1;5X",      // unknown final
        "\x1b[12;3;4D",   // too many parameters
        "\x1bOz",         // unknown SS3 key
        "\x1b[[Z",        // unknown console key
        "\x1b[?1;2$y",    // a mode report with an intermediate
        "\x1b[2 q",       // a sequence with an intermediate
        "\xe2\x98\xba",   // a character the PC set has below 0x80 (the face 0x01)
        "\xe4\xb8\xad",   // a character it lacks
        "\xff",           // not UTF-8 at all
    };
    for (const char* bytes : unknown) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(decode(std::string(bytes) + "q"), std::vector<KeyCode>{0x1071});
    }
}

TEST(KeyDecoder, ALoneEscapeWaitsForItsDelay) {
    KeyDecoder decoder;
    decoder.feed("\x1b", 100 * kMs);
    EXPECT_FALSE(decoder.hasKey());
    ASSERT_EQ(decoder.deadline(), 125 * kMs);
    decoder.expire(124 * kMs);
    EXPECT_FALSE(decoder.hasKey());
    decoder.expire(125 * kMs);
    EXPECT_EQ(drain(decoder), std::vector<KeyCode>{0x011B});
    EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoder, EscapeFollowedLateByALetterIsTwoKeys) {
    // The letter came after the delay, even though nothing called expire in between.
    KeyDecoder decoder;
    decoder.feed("\x1b", 0);
    decoder.feed("x", 100 * kMs);
    EXPECT_EQ(drain(decoder), (std::vector<KeyCode>{0x011B, 0x2D78}));
}

TEST(KeyDecoder, EscapeTwiceIsTwoEscapes) {
    EXPECT_EQ(decode("\x1b\x1b"), (std::vector<KeyCode>{0x011B, 0x011B}));
    EXPECT_EQ(decode("\x1b\x1b[A"), (std::vector<KeyCode>{0x011B, 0x4800}));
}

TEST(KeyDecoder, JoinsSequencesSplitAcrossReads) {
    struct Case {
        std::vector<std::string> reads;
        KeyCode key;
    };
    const Case cases[] = {
        {{"\x1b", "[", "A"}, 0x4800}, {{"\x1b[", "1;", "5D"}, 0x7300}, {{"\x1bO", "P"}, 0x3B00},
        {{"\x1b[[", "A"}, 0x3B00},    {{"\x1b[2", "1~"}, 0x4400},      {{"\xc3", "\xa9"}, 0x0082},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reads));
        KeyDecoder decoder;
        Nanos t = 0;
        for (const std::string& read : c.reads) {
            EXPECT_FALSE(decoder.hasKey());
            decoder.feed(read, t);
            t += 5 * kMs;
        }
        EXPECT_EQ(drain(decoder), std::vector<KeyCode>{c.key});
        EXPECT_EQ(decoder.deadline(), std::nullopt);
    }
}

TEST(KeyDecoder, UnfinishedSequencesAfterTheDelay) {
    EXPECT_EQ(decode("\x1b["), std::vector<KeyCode>{0x1A00});  // Alt-[
    EXPECT_EQ(decode("\x1bO"), std::vector<KeyCode>{0x1800});  // Alt-O
    // A sequence broken off after its parameters is dropped, and typing goes on.
    KeyDecoder decoder;
    EXPECT_TRUE(decode(decoder, "\x1b[1;5").empty());
    EXPECT_EQ(decode(decoder, "q"), std::vector<KeyCode>{0x1071});
}

TEST(KeyDecoder, DiscardDropsDecodedKeysAndTheUnfinishedOne) {
    KeyDecoder decoder;
    decoder.feed("ab\x1b[", 0);
    decoder.discard();
    decoder.feed("Aq", 1 * kMs);  // the rest of the Up typed before the discard
    EXPECT_EQ(drain(decoder), std::vector<KeyCode>{0x1071});
}

TEST(KeyDecoder, LearnedSequencesComeFirst) {
    KeyDecoder decoder;
    decoder.addSequence("\x1b[Z", makeKey(scan::F12, 0));
    decoder.addSequence("\x1b!x", makeKey(scan::CtrlLeft, 0));  // not shaped like the others
    decoder.addSequence("q", makeKey(scan::F1, 0));             // not a sequence: ignored
    EXPECT_EQ(decode(decoder, "\x1b[Z"), std::vector<KeyCode>{0x8600});
    EXPECT_EQ(decode(decoder, "\x1b!xq"), (std::vector<KeyCode>{0x7300, 0x1071}));
    // The first bytes of a learned sequence wait for the rest.
    decoder.feed("\x1b!", 0);
    EXPECT_FALSE(decoder.hasKey());
    decoder.feed("x", 1 * kMs);
    EXPECT_EQ(drain(decoder), std::vector<KeyCode>{0x7300});
    // Built-in sequences still work.
    EXPECT_EQ(decode(decoder, "\x1b[D"), std::vector<KeyCode>{0x4B00});
}

TEST(KeyDecoder, Latin1InputWithoutUtf8) {
    KeyDecoder decoder;
    decoder.setUtf8(false);
    EXPECT_EQ(decode(decoder, "\xe9q"), (std::vector<KeyCode>{0x0082, 0x1071}));
}

TEST(KeyDecoder, WellFormedUnknownSequencesNeverBecomeLetters) {
    std::mt19937 random(7);
    const std::string finals = "GIJKLMNTUVWXY`efghijklmnopqrstuvwxyz{|}";
    for (int round = 0; round < 2000; ++round) {
        std::string sequence = "\x1b[";
        int parameters = static_cast<int>(random() % 4);
        for (int p = 0; p < parameters; ++p) {
            if (p) sequence += ';';
            sequence += std::to_string(random() % 300);
        }
        sequence += finals[random() % finals.size()];
        SCOPED_TRACE(testing::PrintToString(sequence));
        ASSERT_TRUE(decode(sequence).empty());
    }
}

TEST(KeyDecoder, RecoversFromGarbage) {
    std::mt19937 random(11);
    KeyDecoder decoder;
    Nanos t = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string chunk;
        size_t length = 1 + random() % 8;
        for (size_t i = 0; i < length; ++i) {
            // Mostly the bytes sequences are made of, so that parsing goes deep.
            const std::string alphabet = "\x1b[O;0123456789~$^@ABCDPQR\xc3\xa9\x80";
            chunk += random() % 4 ? alphabet[random() % alphabet.size()]
                                  : static_cast<char>(random() % 256);
        }
        t += static_cast<Nanos>(random() % 40) * kMs;
        decoder.feed(chunk, t);
        decoder.expire(t);
        while (decoder.hasKey()) decoder.takeKey();
    }
    decoder.expire(t + kSecond);
    drain(decoder);
    EXPECT_EQ(decode(decoder, "q"), std::vector<KeyCode>{0x1071});
}

}  // namespace
}  // namespace kv
