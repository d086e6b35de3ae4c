#include "host/alsa_midi_device.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds bytes to the encoder and collects the events it completes.
std::vector<snd_seq_event_t> encode(AlsaMidiCodec& codec, const Bytes& bytes) {
    std::vector<snd_seq_event_t> events;
    for (uint8_t b : bytes) {
        snd_seq_event_t event;
        if (codec.encodeByte(b, &event)) events.push_back(event);
    }
    return events;
}

TEST(AlsaMidiCodecTest, StepBytesBecomeEventsUnderRunningStatus) {
    AlsaMidiCodec codec;
    ASSERT_TRUE(codec.ready());
    auto events = encode(codec, {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x26, 0x5A, 0x22, 0x00});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(events[0].data.control.channel, 9);
    EXPECT_EQ(events[0].data.control.param, 123u);
    struct Note {
        int key, velocity;
    } notes[] = {{36, 127}, {38, 90}, {34, 0}};
    for (int i = 0; i < 3; ++i) {
        // The closing pair is a note-on with velocity 0; the parser may name it a note-off.
        EXPECT_TRUE(events[i + 1].type == SND_SEQ_EVENT_NOTEON ||
                    (notes[i].velocity == 0 && events[i + 1].type == SND_SEQ_EVENT_NOTEOFF));
        EXPECT_EQ(events[i + 1].data.note.channel, 9);
        EXPECT_EQ(events[i + 1].data.note.note, notes[i].key);
        EXPECT_EQ(events[i + 1].data.note.velocity, notes[i].velocity);
    }
}

TEST(AlsaMidiCodecTest, ReceivedEventsBecomeWholeMessagesAgain) {
    AlsaMidiCodec out;
    AlsaMidiCodec in;
    struct Case {
        Bytes sent;
        Bytes received;
    } cases[] = {
        {{0x99, 0x24, 0x7F, 0x26, 0x5A}, {0x99, 0x24, 0x7F, 0x99, 0x26, 0x5A}},
        {{0x89, 0x24, 0x40}, {0x89, 0x24, 0x40}},
        {{0xC0, 0x05}, {0xC0, 0x05}},
        {{0xE1, 0x00, 0x40}, {0xE1, 0x00, 0x40}},
        {{0xF8}, {0xF8}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        for (const snd_seq_event_t& event : encode(out, c.sent)) {
            Bytes part = in.decode(event);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        EXPECT_EQ(bytes, c.received);
    }
}

TEST(AlsaMidiDeviceTest, WithoutASequencerItSaysSoAndSendsNothing) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this host has a sequencer";
    for (const char* port : {"", "14:0", "Midi Through"}) {
        AlsaMidiDevice device(port);
        std::string error;
        EXPECT_FALSE(device.open(error));
        EXPECT_NE(error.find("cannot open the ALSA sequencer"), std::string::npos) << error;
        EXPECT_FALSE(device.sendByte(0x90));
        EXPECT_EQ(device.pollFd(), -1);
    }
    std::vector<SequencerPort> ports;
    std::string error;
    EXPECT_FALSE(listSequencerPorts(ports, error));
    EXPECT_TRUE(ports.empty());
    EXPECT_EQ(AlsaMidiDevice("").describe(), "alsa");
    EXPECT_EQ(AlsaMidiDevice("20:0").describe(), "alsa:20:0");
}

}  // namespace
}  // namespace kv
