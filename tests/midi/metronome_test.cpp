// The metronome's beats within a pattern's bar, and the tempo of tapped intervals.
#include "midi/metronome.h"

#include <gtest/gtest.h>

#include <string>

#include "midi/tap_tempo.h"

namespace kv {
namespace {

TEST(ClickVelocity, ABeatClicksOnTheStepItBeginsInLouderOnTheBarsFirst) {
    constexpr int none = -1, bar = Metronome::kBarVelocity, beat = Metronome::kBeatVelocity;
    const PatternGroove straight;
    PatternGroove short56, short40, triplet, short7;
    short56.length = 56;  // 3.5 beats: the last, partial beat clicks
    short40.length = 40;
    triplet.grid = PatternGrid::Triplet;  // 12 cells a beat
    triplet.length = 48;
    short7.length = 7;  // a bar shorter than one beat: its one click
    struct Case {
        const char* name;
        const PatternGroove& groove;
        int step, stride, velocity;
    } cases[] = {
        {"straight bar line", straight, 0, 4, bar},
        {"straight beat 2", straight, 16, 4, beat},
        {"straight beat 4", straight, 48, 1, beat},
        {"straight off-beat", straight, 20, 4, none},
        {"straight just before a beat", straight, 15, 1, none},
        {"56 cells, partial last beat", short56, 48, 4, beat},
        {"40 cells, beat 3 within", short40, 32, 8, beat},
        {"40 cells, past the end", short40, 48, 4, none},
        {"triplet beat 2", triplet, 12, 4, beat},
        {"triplet beat inside a 1/8 step", triplet, 8, 8, beat},
        {"triplet off-beat", triplet, 16, 4, none},
        {"7 cells", short7, 0, 16, bar},
    };
    for (const Case& c : cases) {
        const std::optional<uint8_t> got = clickVelocity(c.groove, c.step, c.stride);
        EXPECT_EQ(got ? int{*got} : none, c.velocity) << c.name;
    }
}

// Taps at a steady interval give its tempo from the second tap on.
TEST(TapTempo, TheMeanIntervalOfTheLastFourTapsGivesTheTempo) {
    struct Case {
        Nanos interval;
        int tempo;
    } cases[] = {{600 * kMillisecond, 100},
                 {451 * kMillisecond, 133},
                 {10 * kMillisecond, 999},
                 {1999 * kMillisecond, 30}};
    for (const Case& c : cases) {
        TapTempo taps;
        EXPECT_FALSE(taps.tap(kSecond)) << "one tap is no interval";
        for (int i = 1; i < 6; ++i)
            EXPECT_EQ(taps.tap(kSecond + i * c.interval), c.tempo) << c.interval << " tap " << i;
    }
}

TEST(TapTempo, OnlyTheLastFourTapsCountAndAPauseStartsANewCount) {
    TapTempo taps;
    // 120 BPM (500 ms), then four taps 600 ms apart: only their three intervals count.
    Nanos t = 0;
    for (int i = 0; i < 4; ++i) taps.tap(t += 500 * kMillisecond);
    EXPECT_EQ(taps.tempo(), 120);
    for (int i = 0; i < 2; ++i) taps.tap(t += 600 * kMillisecond);
    EXPECT_EQ(taps.tempo(), 106) << "500, 600, 600: a mean of 566.7 ms";
    EXPECT_EQ(taps.tap(t += 600 * kMillisecond), 100);
    // Uneven taps: the mean of their intervals, rounded (590 + 610 + 601 ms: 99.94).
    t += 590 * kMillisecond;
    taps.tap(t);
    taps.tap(t += 610 * kMillisecond);
    EXPECT_EQ(taps.tap(t += 601 * kMillisecond), 100);
    EXPECT_TRUE(taps.counting(t + TapTempo::kPause - 1));
    EXPECT_FALSE(taps.counting(t + TapTempo::kPause));
    EXPECT_FALSE(taps.tap(t += TapTempo::kPause)) << "after the pause: a first tap again";
    EXPECT_EQ(taps.taps(), 1);
    EXPECT_EQ(taps.tap(t += 451 * kMillisecond), 133);
}

}  // namespace
}  // namespace kv
