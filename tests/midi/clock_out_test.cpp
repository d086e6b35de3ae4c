#include "midi/clock_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "midi/clock_follower.h"
#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC,
                  kSongPosition = 0xF2, kStepStart = 0xB9;

// The transport with clock out, 120 BPM (a clock is 62.5 / 3 ms), a hit on every beat.
struct ClockOutTest : MidiFixture {
    ClockOut clockOut{events, mpu, tempo, transport};
    ClockOutTest() {
        bringUp();
        setKey(0, 36);
        for (int step = 0; step < kSteps; step += 16) document.patterns[0][0][step] = 100;
    }
    /// Clock k of a run that started at `start`, at 120 BPM: the first time the count reaches it.
    static Nanos clockTime(Nanos start, int64_t k) { return start + (k * 62'500'000 + 2) / 3; }
};

TEST_F(ClockOutTest, TwentyFourClocksABeatOnTheStepsCountAtEveryQuantization) {
    struct Case {
        int16_t quantization;
        std::vector<int> clocksBeforeEachStep;  // repeating
    };
    for (const Case& c : {Case{2, {12}}, Case{4, {6}}, Case{8, {3}}, Case{16, {1, 2}}}) {
        SCOPED_TRACE(c.quantization);
        document.quantization = c.quantization;
        midi.clearSent();
        const Nanos start = clock.now();
        transport.playPattern();
        const Nanos bars = 2 * 2 * kSecond;  // two bars at 120 BPM
        runUntil(start + bars + kMillisecond);
        transport.stop();
        const Nanos stopped = clock.now();
        runUntil(stopped + kSecond);

        const auto& sent = midi.sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0].byte, kStart);
        EXPECT_EQ(sent[1].byte, kClock);  // the first step's clock, before its bytes
        EXPECT_EQ(sent[2].byte, kStepStart);
        EXPECT_EQ(sent.back().byte, kStop);
        EXPECT_EQ(sent.back().time, stopped);

        int64_t clocks = 0, steps = 0;
        const int64_t stepThirds = 3 * (32 / c.quantization);
        std::vector<int> between;  // clocks sent since the previous step's first byte
        int run = 0;
        for (size_t i = 1; i + 1 < sent.size(); ++i) {
            if (sent[i].byte == kClock) {
                EXPECT_EQ(sent[i].time, clockTime(start, clocks)) << "clock " << clocks;
                ++clocks;
                ++run;
            } else if (sent[i].byte == kStepStart) {
                between.push_back(run);
                run = 0;
                // A step on a clock leaves right after that clock, at the same time.
                if (steps * stepThirds % 4 == 0) {
                    EXPECT_EQ(sent[i - 1].byte, kClock) << "step " << steps;
                    EXPECT_EQ(sent[i].time, sent[i - 1].time) << "step " << steps;
                }
                ++steps;
            }
        }
        // Two bars and the clock of the step that begins the third.
        EXPECT_EQ(clocks, 2 * 4 * 24 + 1);
        ASSERT_GT(between.size(), 2u);
        // Clocks before the first step: just its own; then the pattern of the quantization.
        EXPECT_EQ(between[0], 1);
        for (size_t i = 1; i < between.size(); ++i)
            EXPECT_EQ(between[i], c.clocksBeforeEachStep[(i - 1) % c.clocksBeforeEachStep.size()])
                << "step " << i;
    }
}

// A tempo whose tick is no whole number of nanoseconds, changed mid-run: after ten minutes every
// sixth clock still leaves with its 1/16 step.
TEST_F(ClockOutTest, ClocksAndStepsNeverDriftApart) {
    document.quantization = 4;
    ASSERT_TRUE(tempo.setTempo(document, 97));
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + 5 * 60 * kSecond + 7 * kMillisecond);
    ASSERT_TRUE(tempo.setTempo(document, 131));  // mid-step, as the tempo prompt may
    runUntil(start + 10 * 60 * kSecond);
    transport.stop();

    int64_t clocks = 0, steps = 0;
    const auto& sent = midi.sent();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].byte == kClock) ++clocks;
        if (sent[i].byte != kStepStart) continue;
        ASSERT_EQ(clocks, steps * 6 + 1) << "step " << steps;
        ASSERT_EQ(sent[i - 1].byte, kClock);
        ASSERT_EQ(sent[i - 1].time, sent[i].time);
        ++steps;
    }
    EXPECT_GT(steps, 4000);
}

TEST_F(ClockOutTest, RecordingStartsTheClockWithItsFirstStepNotWithTheCountIn) {
    document.quantization = 4;
    const Nanos start = clock.now();
    transport.record();
    runUntil(start + 2 * kSecond - 1);  // the four beats of the count-in
    for (uint8_t byte : midi.bytes()) EXPECT_TRUE(byte != kClock && byte != kStart);
    runUntil(start + 2 * kSecond + 10 * kMillisecond);
    transport.stop();
    const Bytes bytes = midi.bytes();
    const auto first = std::find(bytes.begin(), bytes.end(), kStart);
    ASSERT_NE(first, bytes.end());
    ASSERT_GE(bytes.end() - first, 3);
    EXPECT_EQ(first[1], kClock);
    EXPECT_EQ(first[2], kStepStart);
    EXPECT_EQ(bytes.back(), kStop);
}

// A start from a later place (a follower that located, a song taken up mid-way) tells the place
// in sixteenths and continues; only a start from the very beginning is Start.
TEST_F(ClockOutTest, AStartFromALaterPlaceSendsItsSongPositionAndContinue) {
    document.quantization = 4;
    for (int i = 0; i < 4; ++i) document.songVector[i] = '1';
    struct Case {
        bool song;
        int step, entry;
        Bytes first;  // what leaves before the first step's clock
    };
    for (const Case& c : {Case{false, 0, 0, {kStart}}, Case{false, 32, 0, {0xF2, 8, 0, kContinue}},
                          Case{true, 0, 0, {kStart}}, Case{true, 16, 2, {0xF2, 36, 0, kContinue}},
                          Case{true, 48, 0, {0xF2, 12, 0, kContinue}}}) {
        SCOPED_TRACE(testing::Message()
                     << "song " << c.song << " step " << c.step << " entry " << c.entry);
        transport.setStartTimer([] { return std::optional<Nanos>(); });
        midi.clearSent();
        if (c.song)
            ASSERT_TRUE(transport.playSong());
        else
            transport.playPattern();
        ASSERT_TRUE(transport.startWaiting());
        transport.releaseStart(clock.now() + kMillisecond, c.step, c.entry);
        runUntil(clock.now() + kSecond);
        transport.stop();
        const Bytes bytes = midi.bytes();
        ASSERT_GE(bytes.size(), c.first.size() + 2);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.first.size()), c.first);
        EXPECT_EQ(bytes[c.first.size()], kClock);
        EXPECT_EQ(bytes[c.first.size() + 1], kStepStart);
        EXPECT_EQ(bytes.back(), kStop);
        runUntil(clock.now() + kSecond);
    }
    transport.setStartTimer(nullptr);
}

// Over bars of their own lengths the song position counts the sixteenths they last: two bars
// of 3/4 are 24 sixteenths, not 32.
TEST_F(ClockOutTest, TheSongPositionCountsTheSixteenthsOfBarsOfTheirOwnLengths) {
    document.quantization = 4;
    document.groove[0].length = 48;
    for (int i = 0; i < 4; ++i) document.songVector[i] = '1';
    transport.setStartTimer([] { return std::optional<Nanos>(); });
    ASSERT_TRUE(transport.playSong());
    ASSERT_TRUE(transport.startWaiting());
    midi.clearSent();
    transport.releaseStart(clock.now() + kMillisecond, 8, 2);
    runUntil(clock.now() + kSecond);
    transport.stop();
    const Bytes bytes = midi.bytes();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xF2, 26, 0, kContinue}));
    transport.setStartTimer(nullptr);
}

// A start between two sixteenths tells the next one and begins the clock on its moment, so that
// a follower, which takes the first clock after Continue as the song position, counts right
// from it; the steps before it play without a clock. Each clock is stamped with its own moment.
TEST_F(ClockOutTest, AStartBetweenTwoSixteenthsTellsTheNextAndClocksFromItsMoment) {
    struct Case {
        const char* name;
        bool song;
        int16_t quantization;
        int step, entry;
        uint8_t sixteenths;  // told
        int64_t firstClock;  // parts of a beat from the first step to the first clock
        int stepsBeforeClock;
    };
    // Song: a triplet bar of 7 cells (2,800 parts, not whole sixteenths), then 4/4 bars.
    document.groove[2] = PatternGroove{PatternGroove::kStraightSwing, 7, PatternGrid::Triplet};
    document.songVector[0] = '3';
    for (int i = 1; i < 4; ++i) document.songVector[i] = '1';
    for (int p : {0, 2})
        for (int step = 0; step < kSteps; ++step) document.patterns[p][0][step] = 100;
    for (const Case& c : {
             // 1/64: step 2 is half a sixteenth in; steps 2 and 3 sound before the clock.
             Case{"a loop at 1/64", false, 16, 2, 0, 1, 600, 2},
             // 2,800 + 1,200 = 4,000 parts: the next sixteenth is 4 (4,800), 800 parts on.
             Case{"a song after an odd triplet bar", true, 4, 4, 1, 4, 800, 1},
             Case{"a loop on a sixteenth", false, 4, 4, 0, 1, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        document.quantization = c.quantization;
        transport.setStartTimer([] { return std::optional<Nanos>(); });
        if (c.song)
            ASSERT_TRUE(transport.playSong(true));
        else
            transport.playPattern();
        midi.clearSent();
        const Nanos start = clock.now() + kMillisecond;
        transport.releaseStart(start, c.step, c.entry);
        runUntil(start + kSecond);
        transport.stop();
        const auto& sent = midi.sent();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[0].byte, kSongPosition);
        EXPECT_EQ(sent[1].byte, c.sixteenths);
        EXPECT_EQ(sent[2].byte, 0);
        EXPECT_EQ(sent[3].byte, kContinue);
        // The clocks: the first on the told sixteenth's moment, then one every 1/24 beat.
        std::vector<Nanos> clocks;
        int stepsBefore = 0;
        for (const auto& byte : sent) {
            if (byte.byte == kClock) clocks.push_back(byte.due ? *byte.due : -1);
            if (byte.byte == kStepStart && clocks.empty()) ++stepsBefore;
        }
        ASSERT_GE(clocks.size(), 40u);
        EXPECT_EQ(stepsBefore, c.stepsBeforeClock);
        const Nanos first = start + (c.firstClock * 500'000'000 + 4799) / 4800;  // 120 BPM
        for (size_t k = 0; k < clocks.size(); ++k)
            EXPECT_NEAR(static_cast<double>(clocks[k]),
                        static_cast<double>(first) + static_cast<double>(k) * 62'500'000 / 3, 2.0)
                << "clock " << k;
        runUntil(clock.now() + kSecond);
    }
    transport.setStartTimer(nullptr);
}

// Kolvane following its own clock out, started between two sixteenths after a triplet bar of odd
// length: the follower takes the song position and the clocks as they were sent, and plays the
// leader's steps at the leader's moments from the first step due after the told sixteenth.
TEST_F(ClockOutTest, AFollowerOfAStartBetweenSixteenthsPlaysTheLeadersSteps) {
    document.quantization = 4;
    document.groove[2] = PatternGroove{PatternGroove::kStraightSwing, 7, PatternGrid::Triplet};
    document.songVector[0] = '3';
    for (int i = 1; i < 4; ++i) document.songVector[i] = '1';
    for (int p : {0, 2})
        for (int step = 0; step < kSteps; ++step) document.patterns[p][0][step] = 100;
    transport.setStartTimer([] { return std::optional<Nanos>(); });
    ASSERT_TRUE(transport.playSong(true));
    midi.clearSent();
    const Nanos start = clock.now() + kMillisecond;
    transport.releaseStart(start, 4, 1);  // 2,800 + 1,200 parts: between sixteenths 3 and 4
    runUntil(start + 2 * kSecond);
    transport.stop();
    const std::vector<MemoryMidiDevice::Sent> led = midi.sent();
    transport.setStartTimer(nullptr);

    // The follower: its own interface, count, transport and a copy of the song.
    MemoryMidiDevice followerMidi{clock};
    MpuPort followerMpu{events, followerMidi};
    ASSERT_EQ(followerMpu.install(MpuPort::kBasePort, followerMpu.detectIrq(MpuPort::kBasePort)),
              1);
    TempoClock followerTempo{clock};
    SongDocument followerDocument = document;
    Transport followerTransport{events, followerMpu, followerTempo, followerDocument};
    ClockFollower follower{events, followerMpu, followerTempo, followerTransport, followerDocument};
    follower.setStarter([&](bool) { return followerTransport.playSong(true); });
    // What the leader sent, a few seconds on, each byte at its own moment.
    runUntil(clock.now() + kSecond);
    const Nanos shift = clock.now() + kSecond - start;
    ASSERT_GE(led.size(), 4u);
    EXPECT_EQ((Bytes{led[0].byte, led[1].byte, led[2].byte, led[3].byte}),
              (Bytes{kSongPosition, 4, 0, kContinue}));
    std::vector<Nanos> leaderSteps;
    for (size_t i = 0; i < led.size(); ++i) {
        const Nanos at = (led[i].due ? *led[i].due : led[i].time) + shift;
        if (led[i].byte == kStepStart) leaderSteps.push_back(at);
        if (i < 4 || led[i].byte >= kClock) followerMidi.inject({led[i].byte}, at);
    }
    runUntil(clock.now() + 3 * kSecond);
    std::vector<Nanos> followed;
    for (const auto& sent : followerMidi.sent())
        if (sent.byte == kStepStart) followed.push_back(sent.time);
    // The leader's first step (4) falls before the sixteenth; the follower starts at step 8.
    ASSERT_GE(followed.size(), 10u);
    ASSERT_GE(leaderSteps.size(), followed.size());
    for (size_t n = 0; n + 1 < followed.size(); ++n)
        EXPECT_NEAR(static_cast<double>(followed[n]), static_cast<double>(leaderSteps[n + 1]),
                    2000.0)
            << "step " << n;
}

// Asked to, the clock goes on while stopped, on the same count: before the start, across the
// stop and at a tempo changed while stopped, a clock every 1/24 beat, and the shared port back
// in command mode between clocks.
struct ClockWhileStoppedTest : MidiFixture {
    ClockOut clockOut{events, mpu, tempo, transport, ClockOut::Options{.whileStopped = true}};
    ClockWhileStoppedTest() { bringUp(); }
    // The clocks sent, and whether each was 1/24 beat at `bpm` after the one before.
    void expectSteadyClocks(double bpm, size_t from) {
        const auto& sent = midi.sent();
        const double period = 60.0 * kSecond / bpm / 24;
        for (size_t i = from + 1; i < sent.size(); ++i) {
            ASSERT_EQ(sent[i].byte, kClock) << "byte " << i;
            EXPECT_NEAR(static_cast<double>(sent[i].time - sent[i - 1].time), period, 1.0)
                << "clock " << i;
        }
    }
};

TEST_F(ClockWhileStoppedTest, KeepsTheTempoBeforeStartAfterStopAndAtANewTempo) {
    document.quantization = 4;
    runUntil(clock.now() + kSecond - kMillisecond);
    EXPECT_EQ(midi.sent().size(), 48u) << "a second at 120 BPM";
    expectSteadyClocks(120, 0);
    EXPECT_FALSE(mpu.uartMode());

    midi.clearSent();
    transport.playPattern();
    runUntil(clock.now() + kSecond - kMillisecond);
    transport.stop();
    Bytes bytes = midi.bytes();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], kStart);
    EXPECT_EQ(bytes[1], kClock);
    EXPECT_EQ(bytes.back(), kStop);

    // Stopped, then 60 BPM: the clock goes on from the run's and slows with the tempo.
    midi.clearSent();
    runUntil(clock.now() + kSecond);
    const size_t before = midi.sent().size();
    EXPECT_EQ(before, 48u);
    expectSteadyClocks(120, 0);
    ASSERT_TRUE(tempo.setTempo(document, 60));
    midi.clearSent();
    runUntil(clock.now() + 2 * kSecond);
    EXPECT_NEAR(static_cast<double>(midi.sent().size()), 48.0, 1.0);
    expectSteadyClocks(60, 1);
}

// A device of the clock's own stays in UART mode: clock, Start and Stop reach it, whatever the
// shared port's mode, and nothing of the steps does.
TEST_F(MidiFixture, ClockToADeviceOfItsOwn) {
    bringUp();
    MemoryMidiDevice clockDevice{clock};
    MpuPort clockPort{events, clockDevice};
    ASSERT_EQ(clockPort.install(MpuPort::kBasePort, clockPort.detectIrq(MpuPort::kBasePort)), 1);
    clockPort.sendCommand(MpuPort::kUartMode);
    clockDevice.clearSent();
    setKey(0, 36);
    document.patterns[0][0][0] = 100;
    document.quantization = 4;
    ClockOut clockOut{events, clockPort, tempo, transport,
                      ClockOut::Options{.whileStopped = true, .ownPort = true}};
    const Nanos begin = clock.now();
    while (clock.now() < begin + kSecond - kMillisecond)
        events.wait(begin + kSecond - kMillisecond);
    transport.playPattern();
    const Nanos start = clock.now();
    while (clock.now() < start + 2 * kSecond) events.wait(start + 2 * kSecond);
    transport.stop();
    const Nanos stopped = clock.now();
    while (clock.now() < stopped + kSecond / 2) events.wait(stopped + kSecond / 2);
    const Bytes bytes = clockDevice.bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kStart), 1);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kStop), 1);
    EXPECT_NEAR(static_cast<double>(std::count(bytes.begin(), bytes.end(), kClock)), 48 + 96 + 24,
                2.0);
    for (uint8_t b : bytes) EXPECT_TRUE(b == kClock || b == kStart || b == kStop) << int(b);
    const Bytes notes = midi.bytes();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), kClock), 0);
    EXPECT_NE(std::find(notes.begin(), notes.end(), 0x99), notes.end()) << "the steps' notes";
}

}  // namespace
}  // namespace kv
