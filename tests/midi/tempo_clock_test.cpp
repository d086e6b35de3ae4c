#include "midi/tempo_clock.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct TempoClockTest : ::testing::Test {
    ManualClock clock;
    TempoClock tempo{clock};
    SongDocument document;
};

TEST_F(TempoClockTest, CountsThirtyTwoTicksPerBeatAtEveryAcceptedTempo) {
    // 20..34 included: they run at their true speed.
    for (int16_t t : {20, 21, 33, 34, 35, 120, 300, 999, 32767}) {
        ASSERT_TRUE(tempo.setTempo(document, t));
        EXPECT_EQ(document.tempo, t);
        int32_t start = tempo.readTicks();
        clock.advance(60 * kSecond);
        EXPECT_EQ(tempo.readTicks() - start, 32 * t) << t;
    }
}

TEST_F(TempoClockTest, RefusedTempoChangesNothing) {
    ASSERT_TRUE(tempo.setTempo(document, 120));
    for (int16_t t : {19, 0, -5, -32768}) {
        EXPECT_FALSE(tempo.setTempo(document, t));
        EXPECT_EQ(document.tempo, 120);
    }
    clock.advance(kSecond);
    EXPECT_EQ(tempo.readTicks(), 64);
}

TEST_F(TempoClockTest, CountStaysContinuousAcrossTempoChanges) {
    ASSERT_TRUE(tempo.setTempo(document, 120));  // 64 ticks a second
    clock.advance(kSecond / 2 + kSecond / 128);  // 32.5 ticks
    EXPECT_EQ(tempo.readTicks(), 32);
    ASSERT_TRUE(tempo.setTempo(document, 60));  // the half tick is kept, at the new rate
    EXPECT_EQ(tempo.readTicks(), 32);
    clock.advance(kSecond);
    EXPECT_EQ(tempo.readTicks(), 64);
}

TEST_F(TempoClockTest, RunsAtTheStandardTimerRateWithoutATempo) {
    clock.advance(10 * kSecond);
    EXPECT_EQ(tempo.readTicks(), 182);  // 1,193,182 / 65,536 a second
    ASSERT_TRUE(tempo.setTempo(document, 120));
    clock.advance(kSecond);
    tempo.restoreSystemTimer();
    clock.advance(10 * kSecond);
    EXPECT_EQ(tempo.readTicks(), 182 + 64 + 182);
}

TEST_F(TempoClockTest, StepIsDueAfterItsTicksAndNotBefore) {
    ASSERT_TRUE(tempo.setTempo(document, 97));  // a tick of no whole number of nanoseconds
    for (int16_t q : {2, 4, 8, 16}) {
        const int32_t ticks = 32 / q;
        clock.advance(123457);
        const int32_t mark = tempo.readTicks();
        EXPECT_FALSE(tempo.stepIsDue(mark, ticks)) << q;
        int32_t due = TempoClock::dueTick(mark, ticks);
        EXPECT_EQ(due - mark, 32 / q);
        Nanos at = tempo.timeOfTick(due);
        clock.setNow(at - 1);
        EXPECT_FALSE(tempo.stepIsDue(mark, ticks)) << q;
        EXPECT_EQ(tempo.readTicks(), due - 1);
        clock.setNow(at);
        EXPECT_TRUE(tempo.stepIsDue(mark, ticks)) << q;
        EXPECT_EQ(tempo.readTicks(), due);
    }
}

TEST_F(TempoClockTest, StepTimingHoldsWhereTheCountPassesItsSignedLimit) {
    ASSERT_TRUE(tempo.setTempo(document, 32767));  // 17,475 ticks a second
    clock.advance(122'887 * kSecond);              // just past 2^31 ticks
    const int32_t mark = tempo.readTicks();
    EXPECT_LT(mark, 0);  // the low 32 bits, as a signed count
    const int32_t ticks = 32 / 16;
    EXPECT_FALSE(tempo.stepIsDue(mark, ticks));
    Nanos at = tempo.timeOfTick(TempoClock::dueTick(mark, ticks));
    EXPECT_GT(at, clock.now());
    EXPECT_LT(at - clock.now(), kMillisecond);
    clock.setNow(at);
    EXPECT_TRUE(tempo.stepIsDue(mark, ticks));
}

TEST_F(TempoClockTest, TimeOfAPassedTickIsNotInTheFuture) {
    ASSERT_TRUE(tempo.setTempo(document, 120));
    clock.advance(kSecond);
    EXPECT_LE(tempo.timeOfTick(10), clock.now());
    EXPECT_LE(tempo.timeOfTick(tempo.readTicks()), clock.now());
}

// The count's arithmetic takes 64 bits while its products fit and 128 past them (after about
// four and a half hours at 120 BPM, sooner at higher tempos): each tick's time and the count
// read at it agree on either side of that point, and the steps stay a tick apart.
TEST_F(TempoClockTest, EachTickIsReachedAtItsTimeBeforeAndAfterTheLongArithmetic) {
    for (int16_t bpm : {120, 999}) {
        ASSERT_TRUE(tempo.setTempo(document, bpm));
        const Nanos start = clock.now();
        // 2^63 / (parts a nanosecond per unit): where (now - base) * rate leaves 64 bits.
        const Nanos longAfter = INT64_MAX / (int64_t{bpm} * 32 * 3 * 50);
        clock.setNow(start + longAfter - 5 * kSecond);
        int32_t tick = tempo.readTicks();
        Nanos last = clock.now();
        while (clock.now() < start + longAfter + 5 * kSecond) {
            ++tick;
            const Nanos at = tempo.timeOfTick(tick);
            ASSERT_GT(at, last) << bpm << " BPM, tick " << tick;
            clock.setNow(at - 1);
            ASSERT_EQ(tempo.readTicks(), tick - 1) << bpm << " BPM, just before tick " << tick;
            ASSERT_FALSE(tempo.placeReached(tick, 0));
            clock.setNow(at);
            ASSERT_EQ(tempo.readTicks(), tick) << bpm << " BPM, at tick " << tick;
            ASSERT_TRUE(tempo.placeReached(tick, 0));
            last = at;
        }
        // A whole second of ticks at this tempo, the same on both sides.
        const int32_t before = tempo.readTicks();
        clock.advance(60 * kSecond);
        EXPECT_EQ(TempoClock::ticksBetween(before, tempo.readTicks()), bpm * 32);
    }
}

}  // namespace
}  // namespace kv
