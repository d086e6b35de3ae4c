/*
 * Runs the program's MIDI commands against an in-memory device, a scripted terminal and a clock
 * moved by hand. Tests that need the interface call bringUpMidi first, because the commands work
 * on the program's shared port, document, editor and console; the start-up failure goes through
 * the whole run instead. The last test needs no program and gives names to the device factory.
 */
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/program.h"
#include "host/devices/midi_device_factory.h"
#include "support/memory_midi_device.h"
#include "support/screen_text.h"
#include "support/script_terminal.h"
#include "support/test_program.h"

namespace kv {
namespace {

struct MidiCommandsTest : TestProgram {
    MemoryMidiDevice& midi = *sound;
};

TEST_F(MidiCommandsTest, BringUpInstallsWithThruAndReleaseGivesEverythingBack) {
    ASSERT_TRUE(bringUpMidi(program));
    EXPECT_EQ(program.mpu.installed(), 1);
    EXPECT_TRUE(program.mpu.midiThru());
    EXPECT_TRUE(midi.isOpen());
    // Bring-up has to leave no answer to its own commands in the queue, or a later reader would
    // take it for MIDI input.
    EXPECT_EQ(program.mpu.readByte(), -1);
    releaseMidi(program);
    EXPECT_EQ(program.mpu.installed(), 0);
    EXPECT_FALSE(midi.isOpen());
}

TEST_F(MidiCommandsTest, TempoBelowTwentyIsRefused) {
    setTempoCommand(program, 90);
    EXPECT_EQ(program.document.tempo, 90);
    terminal.type(keyForChar(' '), kMillisecond);  // for the message box, read once shown
    setTempoCommand(program, 19);
    EXPECT_EQ(program.document.tempo, 90);
    EXPECT_NE(screenText(terminal.shown()).find("Tempo must be greater than 19 !"),
              std::string::npos);
    clock.advance(kSecond);
    // A beat is 32 ticks, so one second at 90 BPM is 90 * 32 / 60 = 48. Had the refused 19 reached
    // the clock, about 10 would be read.
    EXPECT_EQ(program.tempoClock.readTicks(), 48);
}

TEST_F(MidiCommandsTest, AuditionPlaysTheRowOfTheCursorLine) {
    ASSERT_TRUE(bringUpMidi(program));
    program.document.channel = 10;
    program.document.loudness = 127;
    program.document.instruments[10].key = 42;
    program.editor.drawGrid(grid::kLowestTopRow);
    program.console.gotoXY(7, 4);  // the grid's fourth line shows row 13 - 4 + 1
    auditionRowCommand(program);
    // Status 0x99 is a note-on for channel 10, since channels count from 0 on the wire. The second
    // note-on has velocity 0, which ends the note.
    EXPECT_EQ(midi.bytes(), (std::vector<uint8_t>{0x99, 42, 127, 0x99, 42, 0}));
}

TEST_F(MidiCommandsTest, ADeviceThatDoesNotOpenEndsStartUpAndSaysWhyAfterwards) {
    midi.failOpen("Permission denied");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(program.run(), kExitFatal);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot open the MIDI device memory: Permission denied\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("--midi DEVICE"), std::string::npos) << said;
}

TEST(MakeMidiDeviceTest, KnowsItsDeviceNames) {
    struct Case {
        const char* name;
        const char* describe;  // null: refused
    } cases[] = {
        {"", "synth or alsa (the default)"},
        {"none", "none"},
        {"raw:/dev/midi1", "raw:/dev/midi1"},
        {"alsa", "alsa"},
        {"alsa:20:0", "alsa:20:0"},
        {"alsa:Synth", "alsa:Synth"},
        {"synth", "synth"},
        {"synth:song.wav", "synth:song.wav"},
        {"jack", "jack"},
        {"jack:system:midi_playback_1", "jack:system:midi_playback_1"},
        {"raw:", nullptr},
        {"synth:", nullptr},
        {"midi", nullptr},
        {"nonesuch", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        auto device = makeMidiDevice(c.name, error);
        if (c.describe) {
            ASSERT_TRUE(device) << c.name;
            // Only the description is asked for here, so the ports and paths in the table need not
            // exist.
            EXPECT_EQ(device->describe(), c.describe);
        } else {
            EXPECT_FALSE(device) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace kv
