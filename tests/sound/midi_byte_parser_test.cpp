/*
 * Checks how a MIDI byte stream is cut into messages, and how finished messages are classified and
 * decoded. The table test sends each byte list through a helper that feeds one parser byte by byte
 * and joins the completed messages into text, so a whole stream is compared with one string. The
 * other tests work on hand-built messages and on a parser reset halfway through a message.
 */
#include "host/devices/midi_byte_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kv {
namespace {

// The messages a byte stream makes, as hex ("90 24 7F, 80 24 00").
std::string parse(const std::vector<uint8_t>& bytes) {
    // A fresh parser for each call keeps running status from leaking from one table row into the
    // next.
    MidiByteParser parser;
    std::string out;
    MidiMessage m;
    for (uint8_t b : bytes) {
        if (!parser.feed(b, m)) continue;
        char text[16];
        // Two-byte messages leave data2 out of the text, so whatever it holds cannot affect the
        // comparison.
        if (m.size == 3)
            std::snprintf(text, sizeof text, "%02X %02X %02X", m.status, m.data1, m.data2);
        else
            std::snprintf(text, sizeof text, "%02X %02X", m.status, m.data1);
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

TEST(MidiByteParser, TurnsByteStreamsIntoMessages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* messages;
    };
    // The system common row ends with 30 40 after F2 has taken 10 20: had running status 90
    // survived, the result would be "90 30 40" instead of nothing.
    const Case cases[] = {
        {"a played step on channel 10",
         {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x26, 0x5A, 0x22, 0x00},
         "B9 7B 00, 99 24 7F, 99 26 5A, 99 22 00"},
        {"a step with no hits", {0xB9, 0x7B, 0x00, 0x99, 0x22, 0x00}, "B9 7B 00, 99 22 00"},
        {"the audition: status sent again for the note-off",
         {0x99, 0x26, 0x64, 0x99, 0x26, 0x00},
         "99 26 64, 99 26 00"},
        {"running status over many pairs",
         {0x90, 1, 2, 3, 4, 5, 6},
         "90 01 02, 90 03 04, 90 05 06"},
        {"note-off, poly pressure, pitch bend",
         {0x83, 0x40, 0x10, 0xA3, 0x40, 0x22, 0xE3, 0x00, 0x40},
         "83 40 10, A3 40 22, E3 00 40"},
        {"one-byte messages under running status",
         {0xC5, 0x10, 0x11, 0xD5, 0x7F, 0x00},
         "C5 10, C5 11, D5 7F, D5 00"},
        {"real-time bytes inside a message change nothing",
         {0x99, 0xF8, 0x24, 0xFE, 0x7F, 0xFA, 0x26, 0xFF, 0x5A},
         "99 24 7F, 99 26 5A"},
        {"real time inside system exclusive",
         {0xF0, 0x41, 0xF8, 0x10, 0xF7, 0x90, 1, 2},
         "90 01 02"},
        {"system exclusive is skipped and cancels running status",
         {0x90, 0x24, 0x7F, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x26, 0x5A},
         "90 24 7F"},
        {"a status byte ends unterminated system exclusive",
         {0xF0, 0x01, 0x02, 0x92, 0x30, 0x40},
         "92 30 40"},
        {"system common consumes its data", {0x90, 0xF2, 0x10, 0x20, 0x30, 0x40, 0xF3, 0x05}, ""},
        {"quarter frame then a new status", {0xF1, 0x33, 0xB0, 0x7B, 0x00}, "B0 7B 00"},
        {"tune request takes no data, running status is gone", {0x90, 0xF6, 0x24, 0x7F}, ""},
        {"data with no status is dropped", {0x24, 0x7F, 0x99, 0x24, 0x7F}, "99 24 7F"},
        {"a new status abandons a half message", {0x90, 0x24, 0xB0, 0x7B, 0x00}, "B0 7B 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.bytes), c.messages) << c.what;
}

TEST(MidiByteParser, VelocityZeroIsANoteOff) {
    struct Case {
        MidiMessage m;
        bool on, off;
    };
    const Case cases[] = {
        {{0x99, 0x24, 0x7F, 3}, true, false},
        {{0x99, 0x24, 0x00, 3}, false, true},
        {{0x89, 0x24, 0x40, 3}, false, true},
        {{0xB9, 0x7B, 0x00, 3}, false, false},
    };
    for (const Case& c : cases) {
        // The casts print numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(c.m.isNoteOn(), c.on) << int(c.m.status) << " " << int(c.m.data2);
        EXPECT_EQ(c.m.isNoteOff(), c.off) << int(c.m.status) << " " << int(c.m.data2);
    }
    // The first data byte is the low seven bits: 0x40 * 128 + 0 = 8192, the centre. The outer
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((MidiMessage{0xE0, 0x00, 0x40, 3}.bendValue()), 8192);
    EXPECT_EQ((MidiMessage{0xE0, 0x7F, 0x7F, 3}.bendValue()), 16383);
}

TEST(MidiByteParser, ResetForgetsRunningStatus) {
    MidiByteParser parser;
    MidiMessage m;
    EXPECT_FALSE(parser.feed(0x90, m));
    EXPECT_FALSE(parser.feed(0x24, m));
    parser.reset();
    // This byte would complete 90 24 7F if the half message had survived. The next one would
    // complete 90 7F 24 if only the status had.
    EXPECT_FALSE(parser.feed(0x7F, m));
    EXPECT_FALSE(parser.feed(0x24, m));
    EXPECT_FALSE(parser.feed(0x7F, m));
}

}  // namespace
}  // namespace kv
