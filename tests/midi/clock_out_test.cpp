#include "midi/clock_out.h"

#include <gtest/gtest.h>

#include <vector>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kStop = 0xFC, kStepStart = 0xB9;

// The transport with clock out, 120 BPM (a clock is 62.5 / 3 ms), a hit on every beat.
struct ClockOutTest : MidiFixture {
    ClockOut clockOut{events, mpu, tempo, transport};
    ClockOutTest() {
        bringUp();
        setKey(0, 36);
        for (int step = 0; step < kSteps; step += 16) document.patterns[0][0][step] = 100;
    }
    void runUntil(Nanos time) {
        while (clock.now() < time) events.wait(time);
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

}  // namespace
}  // namespace kv
