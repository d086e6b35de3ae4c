/*
 * Checks how a MIDI byte stream is cut into messages and how a single message is interpreted. The
 * helper feeds a framer one byte at a time, turns each completed result into a word, and checks
 * the message's properties on the way; the table and limit tests then compare the list of words.
 * Running status and a half-received message live in the framer between calls, so a test that
 * feeds the same framer twice depends on what the first stream left behind.
 */
#include "host/devices/midi_message_framer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// What a stream frames into, one word per completed result: "99 24 7f" for a message (with
// "*" when its status came by running status), "rt f8", "stray 24", "long f0 01 02". Each
// message's wire bytes are checked against the stream: a message without its status on the
// wire is one that came by running status.
std::vector<std::string> frame(MidiMessageFramer& framer, const Bytes& bytes) {
    using Result = MidiMessageFramer::Result;
    std::vector<std::string> out;
    // The auto parameter lets one lambda print both a message's full bytes and its wire bytes.
    auto hex = [](auto bytes) {
        std::string text;
        for (uint8_t b : bytes) {
            // Two hex digits and the terminating null need three of these four bytes.
            char part[4];
            std::snprintf(part, sizeof part, "%02x", b);
            if (!text.empty()) text += ' ';
            text += part;
        }
        return text;
    };
    for (uint8_t b : bytes) {
        switch (framer.feed(b)) {
            // A message cut short by a new status adds no word: its bytes all come back as
            // Pending, and so does the status that replaces it.
            case Result::Pending:
                break;
            case Result::Message: {
                const MidiMessage m = framer.message();
                EXPECT_TRUE(m.whole());
                EXPECT_EQ(m.runningStatus, !framer.statusArrived());
                // Under running status the message still lists its status but the wire view omits
                // it: 99 22 00 has three bytes, of which two were sent.
                EXPECT_EQ(m.wire().size(), m.bytes.size() - (m.runningStatus ? 1 : 0));
                out.push_back(hex(m.bytes) + (m.runningStatus ? "*" : ""));
                break;
            }
            case Result::RealTime:
                // Real-time bytes are reported as soon as they arrive, so they come before the
                // message they interrupt: 99 f8 24 fe 7f gives rt f8, rt fe, then 99 24 7f.
                EXPECT_TRUE(framer.message().isRealTime());
                out.push_back("rt " + hex(framer.message().bytes));
                break;
            case Result::Stray:
                EXPECT_FALSE(framer.message().whole());
                // A stray result covers just the byte fed in this call, so nothing earlier may be
                // left in its wire bytes.
                EXPECT_EQ(framer.message().wire().size(), 1u);
                EXPECT_EQ(framer.message().wire()[0], b);
                out.push_back("stray " + hex(framer.message().wire()));
                break;
            case Result::TooLong:
                EXPECT_FALSE(framer.message().whole());
                out.push_back("long " + hex(framer.message().bytes));
                break;
        }
    }
    return out;
}

// The expected words follow the order in which results complete. In the first case 99 24 7f leaves
// 99 as the running status, so 22 00 alone completes 99 22 00, marked with a star.
TEST(MidiMessageFramerTest, CutsEveryKindOfMessageWhole) {
    struct Case {
        const char* what;
        Bytes in;
        std::vector<std::string> out;
    } cases[] = {
        {"a step under running status",
         {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x22, 0x00},
         {"b9 7b 00", "99 24 7f", "99 22 00*"}},
        {"one data byte messages", {0xC1, 0x05, 0x06, 0xD2, 0x40}, {"c1 05", "c1 06*", "d2 40"}},
        {"real time inside a message leaves it whole",
         {0x99, 0xF8, 0x24, 0xFE, 0x7F},
         {"rt f8", "rt fe", "99 24 7f"}},
        {"system common cancels running status",
         {0x99, 0x24, 0x7F, 0xF2, 0x01, 0x02, 0x26, 0xF6, 0xF1, 0x10},
         {"99 24 7f", "f2 01 02", "stray 26", "f6", "f1 10"}},
        {"system exclusive, with real time inside",
         {0xF0, 0x7E, 0xF8, 0x09, 0xF7, 0x24},
         {"rt f8", "f0 7e 09 f7", "stray 24"}},
        {"a message cut short by a status is dropped",
         {0x99, 0x24, 0x89, 0x24, 0x00},
         {"89 24 00"}},
        {"data before any status, and a lone F7",
         {0x24, 0xF7, 0x30},
         {"stray 24", "stray f7", "stray 30"}},
        {"F7 ends running status too",
         {0x99, 0x24, 0x7F, 0xF7, 0x24},
         {"99 24 7f", "stray f7", "stray 24"}},
        {"a played step on channel 10",
         {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x26, 0x5A, 0x22, 0x00},
         {"b9 7b 00", "99 24 7f", "99 26 5a*", "99 22 00*"}},
        {"the audition: status sent again for the note-off",
         {0x99, 0x26, 0x64, 0x99, 0x26, 0x00},
         {"99 26 64", "99 26 00"}},
        {"note-off, poly pressure, pitch bend",
         {0x83, 0x40, 0x10, 0xA3, 0x40, 0x22, 0xE3, 0x00, 0x40},
         {"83 40 10", "a3 40 22", "e3 00 40"}},
        {"a status byte ends an unterminated system exclusive",
         {0xF0, 0x01, 0x02, 0x92, 0x30, 0x40},
         {"92 30 40"}},
        {"the undefined system common statuses take no data",
         {0xF4, 0xF5, 0x10},
         {"f4", "f5", "stray 10"}},
    };
    for (const Case& c : cases) {
        // A new framer for each case keeps running status from leaking into the next one.
        MidiMessageFramer framer;
        EXPECT_EQ(frame(framer, c.in), c.out) << c.what;
    }
}

TEST(MidiMessageFramerTest, ASystemExclusiveMessagePastTheLimitIsGivenUpAndItsRestIsStray) {
    // The limit counts the opening F0 and the closing F7, so four data bytes just fit.
    MidiMessageFramer framer(6);
    EXPECT_EQ(frame(framer, {0xF0, 1, 2, 3, 4, 0xF7}),
              (std::vector<std::string>{"f0 01 02 03 04 f7"}));
    // The sixth byte, 05, fills the limit without an F7, and that same feed reports the message as
    // too long. The 06 and F7 after it then belong to nothing, while the status 90 starts a normal
    // message.
    EXPECT_EQ(
        frame(framer, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7, 0x90, 0x24, 0x40}),
        (std::vector<std::string>{"long f0 01 02 03 04 05", "stray 06", "stray f7", "90 24 40"}));
}

TEST(MidiMessageFramerTest, ResetForgetsRunningStatusAndTheMessageUnderWay) {
    MidiMessageFramer framer;
    // Leaves both kinds of state behind: the running status 90 and one of the two data bytes it
    // needs.
    EXPECT_EQ(frame(framer, {0x90, 0x24}), std::vector<std::string>{});
    framer.reset();
    // Without the reset, 7f would complete 90 24 7f, and 24 7f would then form a second message
    // under running status.
    EXPECT_EQ(frame(framer, {0x7F, 0x24, 0x7F}),
              (std::vector<std::string>{"stray 7f", "stray 24", "stray 7f"}));
}

TEST(MidiMessageTest, SaysWhatAMessageMeans) {
    // A note-on with velocity zero counts as a note-off, and a control change is neither.
    const Bytes on = {0x99, 0x24, 0x7F}, quiet = {0x99, 0x24, 0x00}, off = {0x89, 0x24, 0x40},
                cc = {0xB9, 0x7B, 0x00};
    struct Case {
        const Bytes& bytes;
        bool on, off;
    } cases[] = {{on, true, false}, {quiet, false, true}, {off, false, true}, {cc, false, false}};
    for (const Case& c : cases) {
        const MidiMessage m{c.bytes};
        // The casts make a failure print the bytes as numbers, not as characters.
        EXPECT_EQ(m.isNoteOn(), c.on) << int(c.bytes[0]) << " " << int(c.bytes[2]);
        EXPECT_EQ(m.isNoteOff(), c.off) << int(c.bytes[0]) << " " << int(c.bytes[2]);
        // Channels count from zero: the low four bits of 99, 89 and B9 are all 9, which musicians
        // call channel 10.
        EXPECT_EQ(m.channel(), 9);
    }
    const Bytes centre = {0xE0, 0x00, 0x40}, top = {0xE0, 0x7F, 0x7F},
                position = {0xF2, 0x01, 0x02};
    // The first data byte holds the low seven bits: 0x00 + 0x40 * 128 = 8192, 127 + 127 * 128 =
    // 16383, and for the song position 1 + 2 * 128 = 257, or 0x101.
    EXPECT_EQ(MidiMessage{centre}.value14(), 8192);
    EXPECT_EQ(MidiMessage{top}.value14(), 16383);
    EXPECT_EQ(MidiMessage{position}.value14(), 0x101);
    // Only a message a receiver can use is whole.
    const Bytes sysex = {0xF0, 0x01, 0xF7}, cut = {0xF0, 0x01}, lone = {0xF7}, data = {0x24};
    EXPECT_TRUE(MidiMessage{sysex}.whole());
    // System exclusive needs both ends: this one lacks its F7, and the next is an F7 with no F0
    // before it.
    EXPECT_FALSE(MidiMessage{cut}.whole());
    EXPECT_FALSE(MidiMessage{lone}.whole());
    EXPECT_FALSE(MidiMessage{data}.whole());
    // Zero stands for no status, which cannot be mistaken for a real one because status bytes
    // start at 0x80.
    EXPECT_EQ(MidiMessage{data}.status(), 0);
    // The flag marks the status as not sent, so the wire view starts at the first data byte.
    const MidiMessage running{on, true};
    EXPECT_EQ(running.wire().size(), 2u);
    EXPECT_EQ(running.wire()[0], 0x24);
}

}  // namespace
}  // namespace kv
