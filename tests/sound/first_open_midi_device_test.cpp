/*
 * Exercises a MIDI device that holds an ordered list of candidates and works through whichever
 * opens first. The fixture builds it over two in-memory devices, either of which can be made to
 * fail, and keeps pointers to them so a test can look behind the wrapper. The tests follow bytes
 * out and in through the chosen candidate, then check the order of preference and the state left
 * after a close or when nothing opens.
 */
#include "host/devices/first_open_midi_device.h"

#include <gtest/gtest.h>

#include "host/event_wait.h"
#include "support/memory_midi_device.h"

namespace kv {
namespace {

struct DefaultDevice : ::testing::Test {
    ManualClock clock;
    EventWait events{clock};
    // Both are owned by the device that make() returns, so use them only while it lives.
    MemoryMidiDevice* synth = nullptr;
    MemoryMidiDevice* sequencer = nullptr;

    // A null argument lets that candidate open; a text makes its open fail with that text.
    std::unique_ptr<FirstOpenMidiDevice> make(const char* synthFails, const char* seqFails) {
        auto a = std::make_unique<MemoryMidiDevice>(clock);
        auto b = std::make_unique<MemoryMidiDevice>(clock);
        // Taken before the moves below, which leave a and b null.
        synth = a.get();
        sequencer = b.get();
        if (synthFails) synth->failOpen(synthFails);
        if (seqFails) sequencer->failOpen(seqFails);
        std::vector<std::unique_ptr<MidiDevice>> candidates;
        candidates.push_back(std::move(a));
        candidates.push_back(std::move(b));
        return std::make_unique<FirstOpenMidiDevice>(std::move(candidates), "choose another");
    }
};

TEST_F(DefaultDevice, TheFirstCandidateThatOpensCarriesBothWays) {
    auto device = make("no audio output", nullptr);
    std::string error;
    ASSERT_TRUE(device->open(error)) << error;
    EXPECT_EQ(device->chosen(), sequencer);
    EXPECT_TRUE(sendFramed(*device, {0x99, 0x24, 0x64}));
    EXPECT_EQ(sequencer->bytes(), (std::vector<uint8_t>{0x99, 0x24, 0x64}));
    EXPECT_TRUE(synth->bytes().empty());

    std::vector<uint8_t> received;
    device->setMessageSink(wireBytesInto(received));
    events.addSource(device.get());
    // The 5 ms given here falls well before the wait's limit of one second, so the wait should end
    // by servicing the device, not at its deadline.
    sequencer->inject({0x90, 0x24, 0x40}, 5 * kMillisecond);
    EXPECT_EQ(events.wait(kSecond), WakeReason::Serviced);
    EXPECT_EQ(received, (std::vector<uint8_t>{0x90, 0x24, 0x40}));

    device->close();
    EXPECT_EQ(device->chosen(), nullptr);
    EXPECT_FALSE(sequencer->isOpen());
    EXPECT_FALSE(sendFramed(*device, {0x99, 0x24, 0x64}));
}

TEST_F(DefaultDevice, TheSynthesizerComesFirst) {
    auto device = make(nullptr, nullptr);
    std::string error;
    ASSERT_TRUE(device->open(error));
    EXPECT_EQ(device->chosen(), synth);
    EXPECT_FALSE(sequencer->isOpen());
}

TEST_F(DefaultDevice, WhenNoneOpensTheErrorSaysWhatWasTriedAndWhatToChoose) {
    auto device = make("no audio output", "no sequencer");
    EXPECT_EQ(device->describe(), "memory or memory (the default)");
    std::string error;
    EXPECT_FALSE(device->open(error));
    // Each candidate adds its name and reason in the order tried, and the constructor's advice
    // ends the line; both names are "memory" because both candidates are of one class.
    EXPECT_EQ(error, "tried memory: no audio output; memory: no sequencer; choose another");
    EXPECT_EQ(device->chosen(), nullptr);
    EXPECT_EQ(device->pollFd(), -1);
    EXPECT_FALSE(device->wakeTime());
    EXPECT_FALSE(sendFramed(*device, {0x99, 0x24, 0x64}));
}

}  // namespace
}  // namespace kv
