// Keys as they come in bursts, and while the window is too small to show the screen, through the
// whole program on the scripted terminal and the manual clock (the test kv.cfg: 120 BPM, 1/64
// steps of 31.25 ms).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/test_program.h"

namespace kv {
namespace {

constexpr Nanos ms = kMillisecond;

// Each burst arrives in one read; the keys after the one that opens a prompt, a chooser or a
// message box are its keys, in order, and what follows acts after it closed.
TEST_F(TestProgram, EveryKeyOfABurstActsInOrderThroughPromptsChoosersAndMessageBoxes) {
    type(" ");  // message 3
    terminal.typeBurst("st133\r", ms);
    terminal.typeBurst("fabu\r", ms);
    terminal.typeBurst("sc0\rxsc5\r", ms);  // a refused channel's message box takes the x
    terminal.typeTogether({makeKey(scan::F3, 0), keyForChar('2')}, ms);
    runScript();
    EXPECT_EQ(program.document.tempo, 133);
    EXPECT_EQ(testing::readBytes("bu.kvp").size(), 13304u) << "saved";
    EXPECT_EQ(program.document.channel, 5);
    EXPECT_EQ(program.document.loudness, 90);
}

// The steps sent: when each began.
std::vector<Nanos> stepTimes(const MemoryMidiDevice& midi) {
    std::vector<Nanos> out;
    const auto& sent = midi.sent();
    for (size_t i = 0; i + 3 < sent.size(); ++i)
        if (sent[i].byte == 0xB9 && sent[i + 1].byte == 0x7B && sent[i + 3].byte == 0x99)
            out.push_back(sent[i].time);
    return out;
}

// While the size notice shows, Space stops the live loop and other keys are dropped, not kept
// for when the window is large again; a Space while nothing plays starts nothing.
TEST_F(TestProgram, WhileTheWindowIsTooSmallSpaceStopsTheLoopAndOtherKeysAreDropped) {
    type(" ");                                          // message 3, at 1 ms
    type(" ");                                          // the live loop, at 2 ms
    terminal.resize(true, 300 * ms);                    // 302 ms
    terminal.type(makeKey(scan::Insert, 0), 100 * ms);  // 402 ms: would set a hit
    terminal.type(keyForChar('3'), ms);                 // would queue pattern 3
    terminal.type(keyForChar(' '), 100 * ms);           // 503 ms: stops the loop
    const Nanos stopped = 503 * ms;
    terminal.type(keyForChar(' '), 100 * ms);  // dropped: does not start it again
    terminal.resize(false, 100 * ms);
    terminal.type(makeKey(scan::Right, 0), ms);  // acts: the window is large again
    runScript();

    const std::vector<Nanos> steps = stepTimes(*sound);
    ASSERT_GT(steps.size(), 10u);
    EXPECT_LE(steps.back(), stopped) << "the loop went on, or started again";
    EXPECT_FALSE(program.transport.running());
    EXPECT_EQ(program.document.patterns[0][0][0], 0) << "the Insert acted";
    EXPECT_EQ(program.transport.pendingPattern(), std::nullopt);
    EXPECT_EQ(program.document.currentPattern, 0);
    EXPECT_EQ(program.editor.stepUnderCursor(), 1) << "only the key after the window grew";
    EXPECT_EQ(program.document.file.modifiedMarker, ' ');
}

// File > quit works unseen: F, Q and the answer to its question are kept; a key between them
// that is none of them is dropped.
TEST_F(TestProgram, WhileTheWindowIsTooSmallQuitAsksAsUsual) {
    type(" ");                       // message 3
    type(makeKey(scan::Insert, 0));  // a change, so that Quit asks
    terminal.resize(true, 10 * ms);
    terminal.type(keyForChar('f'), 10 * ms);
    terminal.type(keyForChar('x'), 10 * ms);  // dropped: the menu stays open
    terminal.type(keyForChar('q'), 10 * ms);
    terminal.type(keyForChar('y'), 10 * ms);  // the answer
    EXPECT_EQ(program.run(), kExitQuit);
    EXPECT_EQ(terminal.keysLeft(), 0u);
}

}  // namespace
}  // namespace kv
