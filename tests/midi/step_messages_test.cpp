// A step's messages leave the interface whole, in one call; what they leave behind (the running
// status of what follows, the feedback guard's memory) must be what their bytes, written one at
// a time, leave.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/devices/raw_midi_device.h"
#include "midi/midi_fixture.h"
#include "support/pty_cable.h"

namespace kv {
namespace {

using Framed = std::vector<std::pair<Bytes, bool>>;

// One interface on its own memory cable and manual clock, in UART mode.
struct Interface {
    ManualClock clock;
    EventWait events{clock};
    MemoryMidiDevice midi{clock};
    MpuPort mpu{events, midi};

    explicit Interface(bool atOnce) {
        midi.takeAtOnce(atOnce);
        const int line = mpu.detectIrq(MpuPort::kBasePort);
        EXPECT_EQ(mpu.install(MpuPort::kBasePort, line), 1);
        EXPECT_EQ(mpu.sendCommand(MpuPort::kUartMode), 1);
        midi.clearSent();
    }
    void sendBytes(const Bytes& bytes) {
        for (uint8_t byte : bytes) mpu.sendData(byte);
    }
};

// A step with two hits on channel 10, or none.
SongDocument stepDocument(bool hits) {
    SongDocument document;
    document.channel = 10;
    for (auto& slot : document.instruments) slot.key = 0;
    if (hits) {
        document.instruments[0].key = 36;
        document.instruments[4].key = 42;
        document.patterns[0][0][8] = 127;
        document.patterns[0][4][8] = 60;
    }
    return document;
}

TEST(StepMessages, AWholeStepLeavesTheInterfaceAsItsBytesDo) {
    struct Case {
        const char* what;
        bool hits;
        Bytes after;  // written byte by byte after the step
    } cases[] = {
        {"a pair under the step's running status", true, {0x30, 0x40, 0x31, 0x00}},
        {"a pair after a step of no hits, whose closing pair had its status", false, {0x30, 0x40}},
        {"a clock inside a pair under running status", true, {0x30, 0xF8, 0x40}},
        {"a new status", true, {0x89, 0x24, 0x00, 0x26, 0x00}},
        {"a system exclusive message, then a stray data byte", true, {0xF0, 0x7E, 0xF7, 0x30}},
    };
    for (const Case& c : cases) {
        const SongDocument document = stepDocument(c.hits);
        Interface bytePath(false);
        bytePath.sendBytes([&] {
            const StepBytes step = stepNoteBytes(document, 8, kPlaybackClosingKey);
            return Bytes(step.bytes, step.bytes + step.count);
        }());
        bytePath.sendBytes(c.after);

        for (bool atOnce : {true, false}) {
            Interface whole(atOnce);
            sendStepNotes(document, 8, kPlaybackClosingKey, whole.mpu);
            EXPECT_EQ(whole.midi.runsTakenAtOnce(), atOnce ? 1 : 0) << c.what;
            whole.sendBytes(c.after);
            EXPECT_EQ(whole.midi.messages(), bytePath.midi.messages())
                << c.what << (atOnce ? ", at once" : ", one at a time");
            EXPECT_EQ(whole.midi.bytes(), bytePath.midi.bytes()) << c.what;
        }
    }
}

TEST(StepMessages, ARunOfMessagesIsWhatItsWireBytesAre) {
    struct Case {
        const char* what;
        Bytes before;  // written byte by byte first
        Framed run;    // then given whole
        int runsAtOnce;
        Bytes after;
    } cases[] = {
        {"a run that starts under the running status before it goes byte by byte",
         {0x99, 0x24, 0x40},
         {{{0x99, 0x26, 0x50}, true}, {{0x99, 0x28, 0x00}, true}},
         0,
         {0x2A, 0x10}},
        {"a run whose running status is not its own goes byte by byte",
         {},
         {{{0x99, 0x26, 0x50}, false}, {{0x89, 0x26, 0x00}, true}},
         0,
         {0x30, 0x00}},
        {"two-byte messages go at once",
         {},
         {{{0xC9, 0x05}, false}, {{0xC9, 0x06}, true}},
         1,
         {0x07}},
        {"a system message goes byte by byte", {}, {{{0xF2, 0x10, 0x00}, false}}, 0, {0x30}},
    };
    for (const Case& c : cases) {
        Interface bytePath(false);
        bytePath.sendBytes(c.before);
        for (const auto& [bytes, running] : c.run)
            bytePath.sendBytes(running ? Bytes(bytes.begin() + 1, bytes.end()) : bytes);
        bytePath.sendBytes(c.after);

        Interface whole(true);
        whole.sendBytes(c.before);
        std::vector<MidiMessage> run;
        for (const auto& [bytes, running] : c.run) run.push_back(MidiMessage{bytes, running});
        EXPECT_TRUE(whole.mpu.sendMessages(run)) << c.what;
        EXPECT_EQ(whole.midi.runsTakenAtOnce(), c.runsAtOnce) << c.what;
        whole.sendBytes(c.after);
        EXPECT_EQ(whole.midi.messages(), bytePath.midi.messages()) << c.what;
    }
}

TEST(StepMessages, InCommandModeAStepIsTheInterfacesAndLeavesNoRunningStatus) {
    Interface whole(true);
    whole.mpu.resetInterface();  // back to command mode
    sendStepNotes(stepDocument(true), 8, kPlaybackClosingKey, whole.mpu);
    EXPECT_TRUE(whole.midi.messages().empty());
    ASSERT_EQ(whole.mpu.sendCommand(MpuPort::kUartMode), 1);
    whole.sendBytes({0x30, 0x40, 0x99, 0x30, 0x40});
    // The pair had no status to run under: it is stray, and only the whole note goes out.
    EXPECT_EQ(whole.midi.messages(),
              (Framed{{{0x30}, false}, {{0x40}, false}, {{0x99, 0x30, 0x40}, false}}));
}

TEST(StepMessages, NoInterfaceTakesNoStep) {
    ManualClock clock;
    EventWait events{clock};
    MemoryMidiDevice midi{clock};
    MpuPort mpu{events, midi};  // never detected: no device open
    const Bytes bytes{0x99, 0x24, 0x40};
    const MidiMessage note{bytes};
    EXPECT_FALSE(mpu.sendMessages({&note, 1}));
    EXPECT_TRUE(midi.messages().empty());
}

// A cable that returns everything: a step's notes sent whole come back and are known as the
// program's own, as those sent byte by byte are; a player's note after them is echoed once.
TEST(StepMessages, TheGuardKnowsAWholeStepComingBack) {
    for (bool atOnce : {true, false}) {
        Interface port(atOnce);
        ASSERT_EQ(port.mpu.sendCommand(MpuPort::kReset), 1);
        ASSERT_EQ(port.mpu.sendCommand(MpuPort::kMidiThruOn), 1);
        ASSERT_EQ(port.mpu.sendCommand(MpuPort::kUartMode), 1);
        port.midi.loopBack(1 * kMillisecond);
        sendStepNotes(stepDocument(true), 8, kPlaybackClosingKey, port.mpu);
        port.mpu.resetInterface();  // command mode: the thru echoes what is not the program's
        Nanos end = port.clock.now() + 100 * kMillisecond;
        while (port.clock.now() < end) port.events.wait(end);
        EXPECT_EQ(port.mpu.feedbackGuard().dropped(), 4u) << "all notes off, two hits, closing";
        const size_t stepBytes = 3 + 1 + 2 * 2 + 2;
        EXPECT_EQ(port.midi.bytes().size(), stepBytes) << "nothing of the step echoed";

        port.midi.inject({0x99, 0x24, 0x64}, port.clock.now() + 10 * kMillisecond);
        end = port.clock.now() + 100 * kMillisecond;
        while (port.clock.now() < end) port.events.wait(end);
        const Bytes sent = port.midi.bytes();
        EXPECT_EQ(Bytes(sent.begin() + stepBytes, sent.end()), (Bytes{0x99, 0x24, 0x64}))
            << (atOnce ? "at once" : "one at a time");
    }
}

// The raw device takes a step at once while it has room beside what it collected, and refuses
// it whole when it has not, so the port sends it message by message and waits for the cable.
TEST(StepMessages, ARawDeviceTakesAStepAtOnceOnlyWhereItFits) {
    PtyCable pty;
    ASSERT_FALSE(pty.path.empty());
    MonotonicClock clock;
    RawMidiDevice device(pty.path, clock);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    const SongDocument document = stepDocument(true);
    const StepMessages step(stepNoteBytes(document, 8, kPlaybackClosingKey));
    const Bytes stepBytes{0xB9, 0x7B, 0x00, 0x99, 36, 127, 42, 60, 34, 0};

    EXPECT_TRUE(device.sendAtOnce(step.messages(), std::nullopt));
    device.flush();
    EXPECT_EQ(pty.read(stepBytes.size()), stepBytes);

    // Sixty bytes collected and not yet written leave no room for the step's ten. (The cable
    // has carried the step's bytes first, so the sixty are written together.)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Bytes filler;
    for (int i = 0; i < 20; ++i) filler.insert(filler.end(), {0x89, 0x24, 0x00});
    ASSERT_TRUE(sendFramed(device, filler));
    EXPECT_FALSE(device.sendAtOnce(step.messages(), std::nullopt));
    device.flush();
    EXPECT_EQ(pty.read(filler.size()), filler) << "nothing of the refused step collected";
}

}  // namespace
}  // namespace kv
