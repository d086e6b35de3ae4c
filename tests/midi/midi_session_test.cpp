#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "app/program.h"
#include "files/configuration.h"
#include "support/memory_midi_device.h"
#include "support/screen_text.h"
#include "support/test_program.h"

namespace kv {
namespace {

// The whole program with an in-memory MIDI device, in a folder holding the test kv.cfg
// (120 BPM, quantization 16, channel 10, rows 0..9 on keys 36..45). The session ends when the
// script runs out of keys.
struct MidiSession : TestProgram {
    MemoryMidiDevice& midi = *sound;

    MidiSession() {
        terminal.type(keyForChar(' '), kMillisecond);  // message 3: no start screen here
    }

    bool shown(const ScreenImage& image, const std::string& text) {
        return screenText(image).find(text) != std::string::npos;
    }
};

TEST_F(MidiSession, F1PlaysUntilAKeyAndThatKeyDoesNothingMore) {
    terminal.type(makeKey(scan::Down, 0), kMillisecond);  // grid line 2: row 12
    for (int i = 0; i < 4; ++i) terminal.type(makeKey(scan::Down, 0), kMillisecond);  // row 8
    terminal.type(makeKey(scan::Insert, 0), kMillisecond);
    terminal.type(makeKey(scan::F1, 0), kMillisecond);
    terminal.type(keyForChar('y'), 100 * kMillisecond);  // ClearRow, were it not dropped
    runScript();
    EXPECT_EQ(program.document.patterns[0][8][0], 127) << "the stopping key cleared the row";
    std::vector<uint8_t> bytes = midi.bytes();
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0xB9, 0x7B, 0x00, 0x99, 44, 127, 34, 0}));
    // 100 ms at 31.25 ms a step: four steps; the cursor is on the fifth, in the same grid line.
    EXPECT_EQ(bytes.size(), 8u + 3 * 6u);
    EXPECT_EQ(program.editor.stepUnderCursor(), 4);
    EXPECT_EQ(program.editor.rowUnderCursor(), 8);
    EXPECT_FALSE(program.mpu.uartMode());
}

TEST_F(MidiSession, RecordStoresWhatArrivesAndMarksTheFile) {
    terminal.type(keyForChar('r'), kMillisecond);
    Nanos start = clock.now() + 2 * kMillisecond;  // when the count-in begins
    // After the four beats (2 s), two steps into the pattern: the snare on step 2.
    midi.inject({0x99, 37, 0x55}, start + 2 * kSecond + 70 * kMillisecond);
    terminal.type(makeKey(scan::Escape, 27), 2 * kSecond + 200 * kMillisecond);
    runScript();
    EXPECT_EQ(program.document.patterns[0][1][2], 0x55);
    EXPECT_EQ(program.document.file.modifiedMarker, '*');
    EXPECT_EQ(program.console.saveTextState().top, grid::kTop) << "the grid is the window again";
    EXPECT_EQ(program.mpu.receiveCallback(), &MpuPort::ignoreByte);
}

TEST_F(MidiSession, SongWithoutEntriesShowsMessageSixThenTheGrid) {
    terminal.type(keyForChar('p'), kMillisecond);
    terminal.type(keyForChar('s'), kMillisecond);
    terminal.type(keyForChar(' '), kMillisecond);  // for the message
    runScript();
    bool sawMessage = false;
    for (const ScreenImage& frame : terminal.frames)
        sawMessage = sawMessage || shown(frame, "No song vector set up!");
    EXPECT_TRUE(sawMessage);
    EXPECT_TRUE(midi.bytes().empty());
    EXPECT_TRUE(program.transport.songMode());
    EXPECT_EQ(program.console.saveTextState().top, grid::kTop);
}

// The note is echoed; another master's clock is not passed on unless asked for.
TEST_F(MidiSession, MidiInputIsEchoedWhileTheProgramWaitsForAKey) {
    midi.inject({0x99, 36, 0x40, 0xF8}, 3 * kMillisecond);
    terminal.type(makeKey(scan::Escape, 27), 10 * kMillisecond);
    runScript();
    EXPECT_EQ(midi.bytes(), (std::vector<uint8_t>{0x99, 36, 0x40}));
}

// Ends the program at a time as the signal watcher does when SIGTERM comes.
struct TerminationAt : EventSource {
    Program& program;
    Nanos at;
    TerminationAt(Program& p, Nanos t) : program(p), at(t) {}
    int pollFd() const override { return -1; }
    std::optional<Nanos> wakeTime() const override { return at; }
    void service(Nanos now, bool, bool) override {
        if (now >= at) program.abandon(kExitSignalBase + SIGTERM, "ended by signal SIGTERM");
    }
};

// A signal during the count-in or a playback cuts what sounds, as every step's start does.
struct EndingWhileRunning : MidiSession {
    void endOneSecondAfter(KeyCode key) {
        terminal.type(key, kMillisecond);
        terminal.type(keyForChar(' '), 5 * kSecond);  // never reached
        TerminationAt termination(program, clock.now() + kSecond + 3 * kMillisecond);
        events.addSource(&termination);
        EXPECT_EQ(program.run(), kExitSignalBase + SIGTERM);
        events.removeSource(&termination);
        const std::vector<uint8_t> bytes = midi.bytes();
        ASSERT_GE(bytes.size(), 9u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()),
                  (std::vector<uint8_t>{0xB9, 0x7B, 0x00}));
        EXPECT_FALSE(program.transport.running());
    }
};

TEST_F(EndingWhileRunning, DuringTheCountIn) {
    endOneSecondAfter(keyForChar('r'));
}

TEST_F(EndingWhileRunning, DuringAPlayback) {
    endOneSecondAfter(makeKey(scan::F1, 0));
}

}  // namespace
}  // namespace kv
