// The whole program over a pair of in-memory devices on the manual clock: `sound` takes what it
// sends, `input` gives what it receives (pads, a clock source), as --midi with --midi-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/devices/paired_midi_device.h"
#include "support/test_program.h"

namespace kv {

struct PairedProgram : ::testing::Test {
    TemporaryFolder folder;
    ManualClock clock;
    EventWait events{clock};
    RecordingTerminal terminal;
    MemoryMidiDevice* sound = nullptr;
    MemoryMidiDevice* input = nullptr;
    std::unique_ptr<PairedMidiDevice> pair = makePair();
    Program program{HostParts{clock, events, terminal, *pair}};

    PairedProgram() {
        events.addSource(&terminal);
        EXPECT_TRUE(writeConfiguration(testConfigurationDocument()));
        terminal.type(keyForChar(' '), kMillisecond);  // message 3: no start screen here
    }

  private:
    std::unique_ptr<PairedMidiDevice> makePair() {
        auto output = std::make_unique<MemoryMidiDevice>(clock);
        auto in = std::make_unique<MemoryMidiDevice>(clock);
        sound = output.get();
        input = in.get();
        return std::make_unique<PairedMidiDevice>(std::move(output), std::move(in));
    }
};

}  // namespace kv
