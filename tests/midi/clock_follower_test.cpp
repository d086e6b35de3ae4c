#include "midi/clock_follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr uint8_t kClock = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC, kStepStart = 0xB9;

// A clock source at a tempo, each clock up to `jitter` early or late (a fixed pseudo-random
// sequence), injected into the fixture's MIDI input.
struct ClockSource {
    double bpm;
    Nanos jitter = 0;
    uint32_t seed = 12345;
    double period() const { return 60.0 * kSecond / (24 * bpm); }
    Nanos offset() {
        seed = seed * 1664525u + 1013904223u;
        if (jitter == 0) return 0;
        return static_cast<Nanos>(seed >> 8) % (2 * jitter + 1) - jitter;
    }
    /// The arrival times of clocks 0..count-1 from `start`.
    std::vector<Nanos> times(Nanos start, int count) {
        std::vector<Nanos> out;
        for (int k = 0; k < count; ++k)
            out.push_back(start + static_cast<Nanos>(std::llround(k * period())) + offset());
        return out;
    }
};

// Clocks at their times and other messages between them, injected in the order they arrive.
void injectInOrder(MemoryMidiDevice& midi, const std::vector<Nanos>& clocks,
                   std::vector<std::pair<Nanos, Bytes>> messages) {
    for (Nanos t : clocks) messages.emplace_back(t, Bytes{kClock});
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, bytes] : messages) midi.inject(bytes, time);
}

struct ClockFollowerTest : MidiFixture {
    ClockFollower follower{events, mpu, tempo, transport, document};
    int shown = 0;
    ClockFollowerTest() {
        bringUp();
        document.quantization = 4;
        setKey(0, 36);
        for (int step = 0; step < kSteps; ++step) document.patterns[0][0][step] = 100;
        follower.setShowListener([this] { ++shown; });
    }
};

TEST_F(ClockFollowerTest, MeasuresTheTempoAndPlacesTheStepsOnTheIncomingClocks) {
    struct Case {
        double bpm;
        Nanos jitter;
        int16_t quantization;
    };
    for (const Case& c : {Case{97.3, kMillisecond, 4}, Case{140, kMillisecond, 16}, Case{140, 0, 2},
                          Case{97.3, 2 * kMillisecond, 8}}) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, quantization " << c.quantization);
        document.quantization = c.quantization;
        midi.clearSent();
        ClockSource source{c.bpm, c.jitter};
        const Nanos start = clock.now() + 10 * kMillisecond;
        const std::vector<Nanos> clocks = source.times(start, 24 * 8);  // eight beats
        injectInOrder(midi, clocks, {{start - 5 * kMillisecond, {kStart}}});
        runUntil(start + static_cast<Nanos>(2 * kSecond));
        ASSERT_TRUE(follower.tempo());
        EXPECT_NEAR(*follower.tempo(), c.bpm, 0.05);
        char expected[24];
        std::snprintf(expected, sizeof expected, "CLK IN %.1f", c.bpm);
        EXPECT_EQ(follower.statusText(), expected);
        runUntil(clocks.back() + 1);
        EXPECT_TRUE(transport.running());

        // A step on a clock sounds when that clock arrives; one between two clocks (1/64) lies
        // between them, near the middle by the measured period.
        const std::vector<Nanos> steps = stepTimes();
        const int ticksPerStep = 32 / c.quantization;
        ASSERT_GE(steps.size(), clocks.size() * 4 / (3 * ticksPerStep));
        for (size_t n = 0; n < steps.size(); ++n) {
            const size_t thirds = n * 3 * ticksPerStep;
            const size_t k = thirds / 4;
            if (thirds % 4 == 0) {
                ASSERT_EQ(steps[n], clocks[k]) << "step " << n;
            } else if (k + 1 < clocks.size()) {
                EXPECT_GT(steps[n], clocks[k]) << "step " << n;
                EXPECT_LT(steps[n], clocks[k + 1]) << "step " << n;
                const double middle = (clocks[k] + clocks[k + 1]) / 2.0;
                EXPECT_NEAR(steps[n], middle, static_cast<double>(2 * c.jitter + 50'000));
            }
        }
        // The clock stops: half a second later so does the transport.
        runUntil(clocks.back() + ClockFollower::kLossTime);
        EXPECT_TRUE(transport.running());
        runUntil(clocks.back() + ClockFollower::kLossTime + kMillisecond);
        EXPECT_FALSE(transport.running());
        EXPECT_FALSE(follower.clockPresent());
        EXPECT_EQ(follower.statusText(), "CLK IN --");
        const size_t sent = midi.sent().size();
        runUntil(clock.now() + kSecond);
        EXPECT_EQ(midi.sent().size(), sent);
    }
    EXPECT_GE(shown, 8);  // each tempo shown, and each loss
}

// Start, Stop, a song position and Continue, and a start of Kolvane's own: each on a clock.
TEST_F(ClockFollowerTest, StartStopAndContinueFollowTheMessages) {
    ClockSource source{120};  // a clock every 20.83 ms, a 1/16 step every 6
    const Nanos start = clock.now() + 10 * kMillisecond;
    const std::vector<Nanos> clocks = source.times(start, 24 * 6);
    injectInOrder(midi, clocks,
                  {{clocks[11] + 1000, {kStart}},
                   {clocks[40] + 1000, {kStop}},
                   // Song position 9 sixteenths (36 steps), then Continue.
                   {clocks[50] + 1000, {0xF2, 9, 0, kContinue}}});
    runUntil(clocks[10] + 1);
    EXPECT_FALSE(transport.running());  // a clock alone starts nothing
    EXPECT_TRUE(follower.clockPresent());

    runUntil(clocks[12] - 1);
    EXPECT_TRUE(transport.startWaiting());
    EXPECT_TRUE(stepTimes().empty());
    runUntil(clocks[12] + 1);
    ASSERT_EQ(stepTimes().size(), 1u);
    EXPECT_EQ(stepTimes()[0], clocks[12]);

    runUntil(clocks[41] + 1);
    EXPECT_FALSE(transport.running());
    EXPECT_EQ(stepTimes().size(), 5u);  // clocks 12, 18, 24, 30, 36

    // Continue from the song position: step 36 on the next clock.
    runUntil(clocks[51] + 1);
    ASSERT_EQ(stepTimes().size(), 6u);
    EXPECT_EQ(stepTimes().back(), clocks[51]);
    EXPECT_EQ(transport.position().step, 36);
    runUntil(clocks[57] + 1);
    EXPECT_EQ(transport.position().step, 40);

    // Kolvane's own start, between two clocks, waits for the next one.
    transport.stop();
    runUntil(clocks[70] + 5 * kMillisecond);
    transport.playPattern();
    EXPECT_TRUE(transport.startWaiting());
    runUntil(clocks[71] + 1);
    EXPECT_EQ(stepTimes().back(), clocks[71]);
    EXPECT_EQ(transport.position().step, 0);
    transport.stop();
}

// A song position counts the sixteenths of the bars as long as they are: a bar of 3/4 (12
// sixteenths), one of 7/8 (14) and a triplet bar of 2.5 beats (10), in a live song that goes
// round, in the original's song playback that ends, and in a loop. A place between two steps
// starts at the step due next, that many clocks after the first.
TEST_F(ClockFollowerTest, ASongPositionFallsInBarsOfTheirOwnLengths) {
    struct Case {
        const char* name;
        Play play;
        int pattern;  // the loop's
        int16_t quantization;
        int sixteenths;
        bool plays;
        int entry, step, clocksAhead, clocksToNext;
    };
    makeSongOfMixedBars();
    for (const Case& c : {
             Case{"the 7/8 bar's start", Play::LiveSong, 0, 4, 12, true, 1, 0, 0, 6},
             Case{"a sixteenth into the 7/8 bar", Play::LiveSong, 0, 4, 13, true, 1, 4, 0, 6},
             // 1/12: a triplet step is 1,600 parts, a third of a beat; 2.25 of them in.
             Case{"between two triplet steps", Play::LiveSong, 0, kQuantization12, 29, true, 2, 12,
                  6, 8},
             Case{"round the live song again", Play::LiveSong, 0, 4, 36 + 13, true, 1, 4, 0, 6},
             Case{"the original's song near its end", Play::OriginalsSong, 0, kQuantization12, 33,
                  true, 2, 24, 6, 8},
             Case{"past the original's song", Play::OriginalsSong, 0, 4, 36 + 13, false, 0, 0, 0,
                  0},
             Case{"a loop of 7/8", Play::Loop, 1, 4, 20, true, 0, 24, 0, 6},
             Case{"a loop of 3/4 at 1/8", Play::Loop, 0, 2, 13, true, 0, 8, 6, 12},
         }) {
        SCOPED_TRACE(c.name);
        document.quantization = c.quantization;
        document.currentPattern = static_cast<int16_t>(c.pattern);
        follower.setStarter(starterFor(c.play));
        midi.clearSent();
        ClockSource source{120};
        const Nanos start = clock.now() + 10 * kMillisecond;
        const std::vector<Nanos> clocks = source.times(start, 48);
        const auto spp = static_cast<uint8_t>(c.sixteenths & 0x7F);
        const auto sppHigh = static_cast<uint8_t>(c.sixteenths >> 7);
        injectInOrder(midi, clocks, {{clocks[4] + 1000, {0xF2, spp, sppHigh, kContinue}}});
        const size_t first = 5 + static_cast<size_t>(c.clocksAhead);
        runUntil(clocks[first] - 1);
        EXPECT_TRUE(stepTimes().empty());
        runUntil(clocks[first] + 1);
        if (!c.plays) {
            EXPECT_TRUE(stepTimes().empty());
            EXPECT_FALSE(transport.running());
        } else {
            ASSERT_EQ(stepTimes().size(), 1u);
            EXPECT_EQ(stepTimes()[0], clocks[first]);
            EXPECT_EQ(transport.position().entry, c.entry);
            EXPECT_EQ(transport.position().step, c.step);
            // The next step at its own place.
            const size_t next = first + static_cast<size_t>(c.clocksToNext);
            runUntil(clocks[next] + 1);
            ASSERT_EQ(stepTimes().size(), 2u);
            EXPECT_EQ(stepTimes()[1], clocks[next]);
        }
        runUntil(clocks.back() + ClockFollower::kLossTime + kMillisecond);
        EXPECT_FALSE(transport.running());
    }
}

// Clocks that arrive two or four at once (each bunch when its last clock is due): the tempo
// stays the sender's, and every step of a 1/64 pattern sounds, in order, near its clock.
TEST_F(ClockFollowerTest, ClocksArrivingSeveralAtOnceKeepTheTempoAndEveryStep) {
    for (int bunch : {2, 4}) {
        SCOPED_TRACE(testing::Message() << bunch << " clocks at once");
        document.quantization = 16;  // 1/64
        midi.clearSent();
        ClockSource source{120};
        const Nanos start = clock.now() + 10 * kMillisecond;
        const int clocks = 24 * 8;  // four seconds at 120 BPM
        std::vector<Nanos> due = source.times(start, clocks);
        midi.inject({kStart}, start - 5 * kMillisecond);
        for (int k = 0; k < clocks; k += bunch)
            midi.inject(Bytes(bunch, kClock), due[k + bunch - 1]);
        double lowest = 1e9, highest = 0;
        for (Nanos t = start; t < due.back(); t += 50 * kMillisecond) {
            runUntil(t);
            if (const std::optional<double> tempo = follower.tempo()) {
                lowest = std::min(lowest, *tempo);
                highest = std::max(highest, *tempo);
            }
        }
        EXPECT_GE(lowest, 20.0);
        EXPECT_LE(highest, 999.0);
        runUntil(due.back() + 1);
        ASSERT_TRUE(follower.tempo());
        EXPECT_NEAR(*follower.tempo(), 120.0, 0.5);
        ASSERT_TRUE(follower.shownTempo());
        EXPECT_NEAR(*follower.shownTempo(), 120.0, 0.25);
        // A 1/64 step is 1.5 clocks: 128 steps in 192 clocks, evenly spaced, each within a
        // bunch and a clock of the arrival of the bunch its clock came in.
        const std::vector<Nanos> steps = stepTimes();
        EXPECT_EQ(steps.size(), 128u);
        const double period = source.period();
        const double sent = static_cast<double>(start);
        for (size_t n = 0; n < steps.size(); ++n) {
            const size_t k = n * 3 / 2;
            const auto arrival = static_cast<double>(due[k / bunch * bunch + bunch - 1]);
            EXPECT_GE(static_cast<double>(steps[n]), arrival - bunch * period) << "step " << n;
            EXPECT_LE(static_cast<double>(steps[n]), arrival + (bunch + 1) * period) << n;
            if (n > 16) {
                EXPECT_NEAR(static_cast<double>(steps[n] - steps[n - 1]), 1.5 * period,
                            0.25 * period)
                    << "step " << n;
            }
            // Once the line has two beats of clocks, each step is where the sender's clocks put
            // it, not where the bunches arrived (on average half a bunch later).
            if (n >= 32) {
                EXPECT_NEAR(static_cast<double>(steps[n]), sent + 1.5 * period * n, 0.45 * period)
                    << "step " << n;
            }
        }
        runUntil(due.back() + ClockFollower::kLossTime + kMillisecond);
        EXPECT_FALSE(transport.running());
    }
}

// One late clock, the ones after it on the sender's grid again or shifted with it: the follower
// counts clocks, so the steps stay one every six clocks, on their clocks, for good. A gap of
// 1.6 or 1.95 periods looks like a lost clock to a follower that counts by time; it is one clock.
TEST_F(ClockFollowerTest, ALateClockNeverMovesTheCount) {
    struct Case {
        bool shifted;
        double late;   // in periods
        size_t clock;  // the late one: between two steps, or a step's own
    };
    for (const Case& c : {Case{false, 0.6, 100}, Case{true, 0.6, 100}, Case{true, 0.95, 102}}) {
        const bool shifted = c.shifted;
        SCOPED_TRACE(testing::Message() << (shifted ? "the grid shifted after it" : "the grid kept")
                                        << ", " << c.late << " periods late");
        document.quantization = 4;  // 1/16
        midi.clearSent();
        ClockSource source{120};
        const Nanos start = clock.now() + 10 * kMillisecond;
        std::vector<Nanos> clocks = source.times(start, 24 * 12);
        const Nanos late = static_cast<Nanos>(c.late * source.period());
        for (size_t k = c.clock; k < clocks.size(); ++k)
            if (k == c.clock || shifted) clocks[k] += late;
        injectInOrder(midi, clocks, {{start - 5 * kMillisecond, {kStart}}});
        runUntil(clocks.back() + 1);
        const std::vector<Nanos> steps = stepTimes();
        ASSERT_EQ(steps.size(), (clocks.size() + 5) / 6);
        for (size_t n = 0; n < steps.size(); ++n) EXPECT_EQ(steps[n], clocks[6 * n]) << n;
        EXPECT_NEAR(*follower.tempo(), 120.0, 0.5);
        runUntil(clocks.back() + ClockFollower::kLossTime + kMillisecond);
    }
}

TEST_F(ClockFollowerTest, IncomingClockNeverReachesThePassThrough) {
    // Stopped, the interface echoes its input (MIDI thru); recording passes notes through.
    midi.inject({kClock, 0x99, 36, 90, kStart, kClock, 0xF2, 1, 0, kClock, kStop}, clock.now() + 1);
    runUntil(clock.now() + 10 * kMillisecond);
    const Bytes out = midi.bytes();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x99, 36, 90}));
    // The start did start the transport (its step went out), and was not echoed.
    EXPECT_NE(std::find(out.begin(), out.end(), kStepStart), out.end());
    for (uint8_t b : out) EXPECT_LT(b, 0xF0);
    EXPECT_FALSE(transport.running());

    // Recording: note-ons pass through, the clock does not.
    midi.clearSent();
    transport.record();
    midi.inject({kClock, 0x99, 38, 70, kClock}, clock.now() + kSecond);
    runUntil(clock.now() + 3 * kSecond);
    transport.stop();
    const Bytes recorded = midi.bytes();
    const Bytes note{0x99, 38, 70};
    EXPECT_NE(std::search(recorded.begin(), recorded.end(), note.begin(), note.end()),
              recorded.end());
    for (uint8_t b : recorded) EXPECT_LT(b, 0xF0);
}

}  // namespace
}  // namespace kv
