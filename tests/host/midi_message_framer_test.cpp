#include "host/devices/midi_message_framer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// What a stream frames into, one word per completed result: "99 24 7f" for a message (with
// "*" when its status came by running status), "rt f8", "stray 24", "long f0 01 02".
std::vector<std::string> frame(MidiMessageFramer& framer, const Bytes& bytes) {
    using Result = MidiMessageFramer::Result;
    std::vector<std::string> out;
    auto hex = [](auto bytes) {
        std::string text;
        for (uint8_t b : bytes) {
            char part[4];
            std::snprintf(part, sizeof part, "%02x", b);
            if (!text.empty()) text += ' ';
            text += part;
        }
        return text;
    };
    for (uint8_t b : bytes) {
        switch (framer.feed(b)) {
            case Result::Pending:
                break;
            case Result::Message:
                out.push_back(hex(framer.message()) + (framer.statusArrived() ? "" : "*"));
                break;
            case Result::RealTime:
                out.push_back("rt " + hex(framer.message()));
                break;
            case Result::Stray:
                out.push_back("stray " + hex(Bytes{b}));
                break;
            case Result::TooLong:
                out.push_back("long " + hex(framer.message()));
                break;
        }
    }
    return out;
}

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
    };
    for (const Case& c : cases) {
        MidiMessageFramer framer;
        EXPECT_EQ(frame(framer, c.in), c.out) << c.what;
    }
}

TEST(MidiMessageFramerTest, ASystemExclusiveMessagePastTheLimitIsGivenUpAndItsRestIsStray) {
    MidiMessageFramer framer(6);
    EXPECT_EQ(frame(framer, {0xF0, 1, 2, 3, 4, 0xF7}),
              (std::vector<std::string>{"f0 01 02 03 04 f7"}));
    EXPECT_EQ(
        frame(framer, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7, 0x90, 0x24, 0x40}),
        (std::vector<std::string>{"long f0 01 02 03 04 05", "stray 06", "stray f7", "90 24 40"}));
}

}  // namespace
}  // namespace kv
