// The timing options through the whole program: the command line, MIDI clock out on the live
// loop and the original's playback, MIDI clock in starting, showing and stopping the live loop,
// and the bottom line, which stays the original's without an option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "app/command_line.h"
#include "host/devices/paired_midi_device.h"
#include "support/test_program.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;
// 0xF8, 0xFA and 0xFC are the MIDI clock, start and stop bytes. 0xB9 is a control change on
// channel 10, which the tests count as the sign of one played step.
constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kStop = 0xFC, kStepStart = 0xB9;

TEST(SyncCommandLine, TheOptionsAndTheirMistakes) {
    struct Case {
        std::vector<std::string> args;
        // The value of the variable matters, not its presence: 1 turns clock out on and 0 leaves
        // it off.
        const char* environment;  // KOLVANE_CLOCK_OUT
        bool clockOut, clockIn;
        SyncOptions::Jack jack;
        const char* error;  // null: runs
    };
    using J = SyncOptions::Jack;
    const Case cases[] = {
        {{}, nullptr, false, false, J::Off, nullptr},
        {{"--clock-out"}, nullptr, true, false, J::Off, nullptr},
        {{}, "1", true, false, J::Off, nullptr},
        {{}, "0", false, false, J::Off, nullptr},
        {{"--clock-in", "--midi-in", "alsa:DAW"}, nullptr, false, true, J::Off, nullptr},
        {{"--jack-transport", "follow"}, nullptr, false, false, J::Follow, nullptr},
        {{"--jack-transport=lead", "--clock-out"}, nullptr, true, false, J::Lead, nullptr},
        {{"--jack-transport"},
         nullptr,
         false,
         false,
         J::Off,
         "--jack-transport needs follow or lead"},
        {{"--jack-transport", "boss"},
         nullptr,
         false,
         false,
         J::Off,
         "--jack-transport takes follow or lead, not boss"},
        {{"--clock-in", "--jack-transport", "follow"},
         nullptr,
         false,
         false,
         J::Off,
         "--clock-in and --jack-transport cannot both lead the tempo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        const CommandLine line = parseCommandLine(c.args, nullptr, nullptr, c.environment);
        // A refused command line is checked for its action and message and no further, so the
        // option columns of those rows are not compared.
        if (c.error) {
            EXPECT_EQ(line.action, CommandLine::Action::Usage);
            EXPECT_EQ(line.error, c.error);
            continue;
        }
        EXPECT_EQ(line.action, CommandLine::Action::Run);
        EXPECT_EQ(line.sync.clockOut, c.clockOut);
        EXPECT_EQ(line.sync.clockIn, c.clockIn);
        EXPECT_EQ(line.sync.jackTransport, c.jack);
    }
}

// The options that shape clock out and the session's starts, and the mistakes of giving one
// without what it shapes.
TEST(SyncCommandLine, ClockDeviceClockWhileStoppedThruAndLinkStarts) {
    // An empty device means that no separate clock output was named. The word after --clock-out
    // counts as its device unless it is another option, as with --clock-always. linkStarts is true
    // even without --link, and --link-no-start turns it off.
    struct Case {
        std::vector<std::string> args;
        const char* device;  // --clock-out's own device
        bool always, thru, linkStarts;
        const char* error;  // null: runs
    };
    const Case cases[] = {
        {{"--clock-out", "alsa:Arp", "--midi", "synth"}, "alsa:Arp", false, false, true, nullptr},
        {{"--clock-out=jack:in"}, "jack:in", false, false, true, nullptr},
        {{"--clock-out", "--clock-always"}, "", true, false, true, nullptr},
        {{"--clock-thru", "--clock-in"}, "", false, true, true, nullptr},
        {{"--clock-thru", "--clock-out", "alsa:Arp"}, "alsa:Arp", false, true, true, nullptr},
        {{"--link", "--link-no-start"}, "", false, false, false, nullptr},
        {{"--clock-always"}, "", false, false, true, "--clock-always needs --clock-out"},
        {{"--link-no-start"}, "", false, false, true, "--link-no-start needs --link"},
        {{"--clock-thru", "--clock-out"},
         "",
         false,
         false,
         true,
         "--clock-thru and --clock-out cannot both send clock to one output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CommandLine line = parseCommandLine(c.args, nullptr);
        if (c.error) {
            EXPECT_EQ(line.action, CommandLine::Action::Usage);
            EXPECT_EQ(line.error, c.error);
            continue;
        }
        EXPECT_EQ(line.action, CommandLine::Action::Run) << line.error;
        EXPECT_EQ(line.sync.clockOutDevice, c.device);
        EXPECT_EQ(line.sync.clockWhileStopped, c.always);
        EXPECT_EQ(line.sync.clockThru, c.thru);
        EXPECT_EQ(line.sync.linkStartStop, c.linkStarts);
    }
}

std::string bottomSlot(const ScreenImage& image) {
    std::string text;
    for (int column = 48; column <= 64; ++column)
        text += static_cast<char>(image.cells[24][column - 1].ch);
    return text;
}

std::string settingsTempo(const ScreenImage& image) {
    std::string text;
    for (int column = 54; column <= 58; ++column)
        text += static_cast<char>(image.cells[20][column - 1].ch);
    return text;
}

int count(const Bytes& bytes, uint8_t byte) {
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), byte));
}

TEST(ClockOutProgram, TheLiveLoopAndTheOriginalsPlaybackSendClockOnlyWithTheOption) {
    struct Case {
        const char* name;
        KeyCode key;
        bool option;
    };
    for (const Case& c :
         {Case{"live loop", keyForChar(' '), true}, Case{"F1", makeKey(scan::F1, 0), true},
          Case{"live loop without the option", keyForChar(' '), false}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder here;
        EXPECT_TRUE(writeConfiguration(testConfigurationDocument()));
        ManualClock time;
        EventWait wait{time};
        RecordingTerminal screen;
        MemoryMidiDevice device{time};
        Program run{HostParts{time, wait, screen, device}};
        wait.addSource(&screen);
        run.enableSync(SyncOptions{c.option, false, SyncOptions::Jack::Off}, nullptr);
        screen.type(keyForChar(' '), kMillisecond);
        screen.type(c.key, kMillisecond);
        // At 24 clocks a beat, two beats make 48 clocks. The check below allows one more, for a
        // clock at the very edge of that second.
        screen.type(keyForChar(' '), kSecond);  // two beats at 120 BPM
        screen.type(keyForChar('j'), kMillisecond);
        run.run();

        const Bytes sent = device.bytes();
        // A step has to have been sent first; otherwise a silent run would pass the checks made
        // without the option, and the search for the first step below would find nothing.
        ASSERT_GT(count(sent, kStepStart), 0) << "nothing played";
        if (!c.option) {
            EXPECT_EQ(count(sent, kClock) + count(sent, kStart) + count(sent, kStop), 0);
            EXPECT_EQ(bottomSlot(screen.shown()), std::string(17, ' '));
            continue;
        }
        // The order at the start is Start, clock, first step, because a receiver takes the first
        // clock after Start as the downbeat. Reading the byte before the first step tells whether
        // that clock came in time.
        const auto first = std::find(sent.begin(), sent.end(), kStepStart);
        EXPECT_EQ(std::count(sent.begin(), first, kStart), 1) << "Start before the first step";
        EXPECT_EQ(*(first - 1), kClock) << "the first clock just before the first step";
        const int clocks = count(sent, kClock);
        EXPECT_GE(clocks, 48);
        EXPECT_LE(clocks, 49);
        const auto stop = std::find(sent.begin(), sent.end(), kStop);
        ASSERT_NE(stop, sent.end());
        EXPECT_EQ(std::count(stop, sent.end(), kClock), 0) << "no clock after Stop";
        EXPECT_EQ(bottomSlot(screen.shown()).substr(0, 7), "CLK OUT");
    }
}

// A clock source on the input (the pads' side of the pair), the sound on the output.
struct ClockInProgram : TestProgram {
    MemoryMidiDevice* source = input;

    ClockInProgram() : TestProgram(inMemory, inMemory) {
        terminal.type(keyForChar(' '), kMillisecond);  // message 3: no start screen here
        program.enableSync(SyncOptions{false, true, SyncOptions::Jack::Off}, nullptr);
    }
    /// Start, then clocks at a tempo with a little jitter for a time; the time of the last one.
    Nanos sendClock(double bpm, Nanos from, Nanos length) {
        // The fixed seed gives the same jitter on each run, at most 0.2 ms either way.
        std::mt19937 random(7);
        std::uniform_int_distribution<Nanos> jitter(-200'000, 200'000);
        const double period = 60.0 * kSecond / (24 * bpm);
        source->inject({kStart}, from);
        Nanos last = from;
        // Each clock is placed from the start time and not from the clock before, so the jitter
        // does not add up. At 97.3 BPM the period is 60 / (24 * 97.3) s, about 25.7 ms, which
        // gives 117 clocks in three seconds.
        for (int k = 0; k * period < length; ++k) {
            last = from + static_cast<Nanos>(k * period) + jitter(random);
            source->inject({kClock}, last);
        }
        return last;
    }
};

TEST_F(ClockInProgram, StartAndTheClockPlayTheLoopWithTheTempoShownAndItsLossStopsIt) {
    const Nanos last = sendClock(97.3, 100 * kMillisecond, 3 * kSecond);
    // Keys that let the screen be seen: while the clock runs, and after its loss.
    terminal.type(keyForChar('j'), 2500 * kMillisecond);
    // A key's time counts from the key before it. The first two come at 1 ms and 2501 ms, so
    // taking off 2501 ms puts this one 700 ms after the last clock, past the half second that
    // counts as its loss.
    terminal.type(keyForChar('j'), last + 700 * kMillisecond - 2501 * kMillisecond);
    program.run();

    // The tempo has to appear in the bottom slot and in the settings panel in one and the same
    // frame. The search goes through all the frames because the last one shows the clock lost.
    bool shownWhilePlaying = false;
    for (const ScreenImage& frame : terminal.frames)
        shownWhilePlaying =
            shownWhilePlaying ||
            (bottomSlot(frame).substr(0, 11) == "CLK IN 97.3" && settingsTempo(frame) == "97.3 ");
    EXPECT_TRUE(shownWhilePlaying);
    EXPECT_EQ(bottomSlot(terminal.shown()).substr(0, 9), "CLK IN --") << "the clock is lost";
    EXPECT_EQ(settingsTempo(terminal.shown()).substr(0, 3), "120");
    EXPECT_FALSE(program.transport.running()) << "half a second without clock stops";

    const Bytes played = sound->bytes();
    // 1/64 steps: 16 a beat, about 4.87 beats in three seconds.
    EXPECT_GE(count(played, kStepStart), 75);
    EXPECT_LE(count(played, kStepStart), 80);
    EXPECT_EQ(count(played, kClock) + count(played, kStart), 0) << "no clock passes through";
    const auto firstStep =
        std::find_if(sound->sent().begin(), sound->sent().end(),
                     [](const MemoryMidiDevice::Sent& s) { return s.byte == kStepStart; });
    ASSERT_NE(firstStep, sound->sent().end());
    // The first clock may come up to 0.2 ms before its nominal time because of the jitter, so the
    // bound is lowered by as much.
    EXPECT_GE(firstStep->time, 100 * kMillisecond - 200'000) << "nothing sounds before the clock";
}

TEST_F(ClockInProgram, ADeviceThatCannotReceiveSaysSoInsteadOfWaitingForAClock) {
    // Sync was already enabled in the fixture's constructor, so the missing input has to be
    // noticed after that, while the program runs.
    source->setHasInput(false);
    terminal.type(keyForChar('j'), kMillisecond);
    program.run();
    EXPECT_EQ(bottomSlot(terminal.shown()).substr(0, 15), "CLK IN no input");
}

// In time order: Start at 0.1 s, overdub on at 1.001 s, pad hit at 1.5 s, Stop at 2.1 s and undo
// at 2.502 s. The undo's time is the sum of the key delays, 0.001 + 1 + 1.5 + 0.001.
TEST_F(ClockInProgram, AnOverdubStoppedByTheClockSourceIsOneChangeToUndo) {
    sendClock(120, 100 * kMillisecond, 2 * kSecond);
    source->inject({0xFC}, 2100 * kMillisecond);           // Stop
    terminal.type(keyForChar('r'), 1000 * kMillisecond);   // overdub on, at 1.001 s
    source->inject({0x99, 36, 100}, 1500 * kMillisecond);  // a pad hit while it plays
    terminal.type(keyForChar('j'), 1500 * kMillisecond);   // after the Stop
    terminal.type(keyForChar('u'), kMillisecond);          // undo
    program.run();
    EXPECT_FALSE(program.transport.running());
    // Counts the hits in row 0 of the first pattern, where the pad's key 36 is recorded. It reads
    // the document afresh at each call, so it serves both before and after the redo.
    const auto hits = [this] {
        int count = 0;
        for (int step = 0; step < kSteps; ++step)
            count += program.document.patterns[0][0][step] != 0;
        return count;
    };
    EXPECT_EQ(hits(), 0) << "the overdub was not undone as one change";
    // No hits after the undo could also mean that the pad was never recorded. The redo rules that
    // out: it has to succeed and bring back exactly one hit.
    ASSERT_TRUE(program.history.redo(program.document)) << "nothing was kept to undo";
    EXPECT_EQ(hits(), 1) << "the hit comes back with the redo";
}

}  // namespace
}  // namespace kv
