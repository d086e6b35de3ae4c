// The steps of a pattern with a swing, a length or a triplet grid of its own, and steps that stay
// on their bar's grid whatever a wake-up or a pause does, on the manual clock.
#include "song/groove_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "midi/clock_out.h"
#include "midi/metronome.h"
#include "midi/midi_fixture.h"
#include "midi/song_walk.h"
#include "midi/transport.h"

namespace kv {
namespace {

// Where a place in parts of a beat falls at a tempo, counted from the first step, rounded up
// to the nanosecond as the tempo clock gives its times.
Nanos timeOfParts(int64_t parts, int64_t bpm) {
    const __int128 per = __int128{60} * kSecond;
    return static_cast<Nanos>((parts * per + bpm * kPartsPerBeat - 1) / (bpm * kPartsPerBeat));
}

// A step as the device saw it: when its first byte (all notes off) left, and its first key.
struct SentStep {
    Nanos time;
    uint8_t key;  // 0: no hit
};

struct StepObserver : TransportObserver {
    std::vector<TransportPosition> steps;
    void transportStarted(TransportState, const TransportPosition& p) override {
        steps.push_back(p);
    }
    void stepStarted(TransportState, const TransportPosition& p) override { steps.push_back(p); }
};

struct GrooveTiming : MidiFixture {
    StepObserver observer;
    GrooveTiming() {
        bringUp();
        transport.addObserver(&observer);
    }
    std::vector<SentStep> sentSteps() const {
        std::vector<SentStep> steps;
        const auto& sent = midi.sent();
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].byte == 0xB9)
                steps.push_back(
                    {sent[i].time, i + 4 < sent.size() ? sent[i + 4].byte : uint8_t{0}});
        return steps;
    }
    // A hit on every cell of a pattern's grid that a stride reaches, on row 0 (key 36).
    void hitEvery(int pattern, int stride) {
        setKey(0, 36);
        for (int cell = 0; cell < kSteps; cell += stride) document.patterns[pattern][0][cell] = 100;
    }
};

TEST(GroovePlaces, SwingWarpsEachEighthAndLeavesItsEndsWhereTheyAre) {
    PatternGroove groove;
    groove.swing = 66;
    // A 1/16 off-beat moves 0.32 of a 1/16 late: 1,200 parts become 1,584.
    EXPECT_EQ(cellPlace(groove, 4), 1584);
    EXPECT_EQ(cellPlace(groove, 4) - 1200, 1200 * 32 / 100);
    // 1/8 positions never move; cells between follow the warp in proportion.
    for (int cell : {0, 8, 16, 56}) EXPECT_EQ(cellPlace(groove, cell), cell * 300) << cell;
    EXPECT_EQ(cellPlace(groove, 2), 792);         // half of 1,584
    EXPECT_EQ(cellPlace(groove, 6), 1584 + 408);  // half-way from 1,584 to 2,400
    groove.grid = PatternGrid::Triplet;
    groove.length = 48;
    EXPECT_EQ(cellPlace(groove, 3), 1584);  // the triplet grid's 1/16 off-beat, alike
    EXPECT_EQ(cellPlace(groove, 6), 2400);
    // A bar of 7 cells ends part-way into its 1/8: that part stays straight.
    groove = PatternGroove{};
    groove.swing = 75;
    groove.length = 7;
    EXPECT_EQ(cellPlace(groove, 6), 1800);
    EXPECT_EQ(barParts(groove), 2100);
}

TEST(GroovePlaces, TheTripletQuantizationsStepOverTheirGrid) {
    struct Case {
        PatternGrid grid;
        int16_t quantization;
        int cells;
    };
    const Case cases[] = {
        {PatternGrid::Straight, 2, 8},  {PatternGrid::Straight, 16, 1},
        {PatternGrid::Triplet, 3, 4},   {PatternGrid::Triplet, 6, 2},
        {PatternGrid::Triplet, 12, 1},  {PatternGrid::Triplet, 2, 6},
        {PatternGrid::Triplet, 4, 3},   {PatternGrid::Straight, 3, 4},
        {PatternGrid::Straight, 12, 1}, {PatternGrid::Straight, 99, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stepCells(c.grid, c.quantization), c.cells) << c.quantization;
}

TEST_F(GrooveTiming, SwingSixtySixAtNinetySevenPlacesTheOffBeatsExactly) {
    ASSERT_TRUE(tempo.setTempo(document, 97));
    document.quantization = 4;  // 1/16
    document.groove[0].swing = 66;
    hitEvery(0, 4);
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + timeOfParts(2 * 4 * kPartsPerBeat, 97) - 1);  // two bars
    const std::vector<SentStep> steps = sentSteps();
    ASSERT_EQ(steps.size(), 32u);
    for (size_t k = 0; k < steps.size(); ++k) {
        const int64_t eighth = static_cast<int64_t>(k / 2) * kPartsPerEighth;
        const int64_t place = eighth + (k % 2 ? 1584 : 0);  // off-beats at 66 % of the 1/8
        EXPECT_EQ(steps[k].time - start, timeOfParts(place, 97)) << "step " << k;
    }
}

TEST_F(GrooveTiming, AFortyEightCellPatternLoopsWithABarOfFortyEightCells) {
    document.quantization = 16;
    document.groove[0].length = 48;
    hitEvery(0, 48);  // a hit on the first cell only: it marks each bar
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + timeOfParts(3 * 48 * 300, 120) + 1);
    ASSERT_GE(observer.steps.size(), 3u * 48 + 1);
    for (size_t k = 0; k <= 3 * 48; ++k) EXPECT_EQ(observer.steps[k].step, int(k % 48)) << k;
    std::vector<Nanos> bars;
    for (const SentStep& step : sentSteps())
        if (step.key == 36) bars.push_back(step.time - start);
    ASSERT_EQ(bars.size(), 4u);
    for (size_t b = 0; b < bars.size(); ++b)
        EXPECT_EQ(bars[b], timeOfParts(int64_t(b) * 3 * kPartsPerBeat, 120)) << "bar " << b;
}

TEST_F(GrooveTiming, ATripletPatternStepsAtItsQuantizationOverCellsOfAFortyEighth) {
    document.groove[0].grid = PatternGrid::Triplet;
    document.groove[0].length = 48;
    for (int16_t quantization : {int16_t{12}, int16_t{3}}) {
        SCOPED_TRACE(quantization);
        midi.clearSent();
        observer.steps.clear();
        document.quantization = quantization;
        const int stride = quantization == 12 ? 1 : 4;
        const Nanos start = clock.now();
        transport.playPattern();
        runUntil(start + timeOfParts(4 * kPartsPerBeat, 120) - 1);
        transport.stop();
        const std::vector<SentStep> steps = sentSteps();
        ASSERT_EQ(steps.size(), size_t(48 / stride));
        for (size_t k = 0; k < steps.size(); ++k) {
            EXPECT_EQ(steps[k].time - start, timeOfParts(int64_t(k) * stride * 400, 120)) << k;
            EXPECT_EQ(observer.steps[k].step, int(k) * stride);
        }
        runUntil(clock.now() + kSecond);
    }
}

TEST_F(GrooveTiming, ASongOfSixtyFourFortyEightAndFiftySixCellsSwitchesAtEachOwnEnd) {
    document.quantization = 4;
    document.groove[1].length = 48;
    document.groove[2].length = 56;
    for (int p = 0; p < 3; ++p) {
        setKey(p, static_cast<int16_t>(40 + p));
        document.patterns[p][p][0] = 100;
    }
    std::memcpy(document.songVector, "1232", 4);
    document.songVector[4] = '0';
    const Nanos start = clock.now();
    ASSERT_TRUE(transport.playSong());
    runUntil(start + 10 * kSecond);
    EXPECT_FALSE(transport.running());
    std::vector<std::pair<uint8_t, Nanos>> bars;
    for (const SentStep& step : sentSteps())
        if (step.key != 34) bars.push_back({step.key, step.time - start});
    const int64_t beat = kPartsPerBeat;
    const std::vector<std::pair<uint8_t, Nanos>> expected = {
        {40, 0},
        {41, timeOfParts(4 * beat, 120)},
        {42, timeOfParts(7 * beat, 120)},
        {41, timeOfParts(7 * beat + 7 * beat / 2, 120)},
    };
    EXPECT_EQ(bars, expected);
    // 16 + 12 + 14 + 12 steps of 1/16, the song's end after the last bar.
    EXPECT_EQ(sentSteps().size(), 54u);
}

TEST_F(GrooveTiming, AChosenPatternTakesOverAtTheEndOfAnOddBar) {
    document.quantization = 4;
    document.groove[0].length = 40;  // 5/8: 2.5 beats, 1.25 s at 120 BPM
    setKey(1, 41);
    document.patterns[1][1][0] = 100;
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + 300 * kMillisecond);
    transport.choosePattern(1);
    runUntil(start + 2 * kSecond);
    transport.stop();
    const std::vector<SentStep> steps = sentSteps();
    ASSERT_GT(steps.size(), 11u);
    EXPECT_EQ(steps[10].key, 41);
    EXPECT_EQ(steps[10].time - start, 1250 * kMillisecond);
    EXPECT_EQ(observer.steps[10].pattern, 1);
    EXPECT_EQ(observer.steps[9].step, 36);
}

TEST_F(GrooveTiming, OverdubStoresAHitAtTheNearestSwungStep) {
    document.quantization = 4;
    document.groove[0].swing = 66;
    setKey(0, 36);
    const Nanos start = clock.now();
    transport.playPattern();
    transport.setOverdub(true);
    // Overdub stores at the nearest step, on its swung place: the off-beat at cell 4 sounds at
    // 1,584 parts of a beat (165 ms), not at 1,200 (125 ms). A hit at 80 ms is nearer cell 0
    // (straight, it would be nearer cell 4); one at 205 ms nearer cell 4 than cell 8 at 250 ms
    // (straight, nearer cell 8); one at 420 ms nearest cell 12's swung 415 ms.
    midi.inject({0x99, 36, 100}, start + 80 * kMillisecond);
    midi.inject({0x99, 36, 80}, start + 205 * kMillisecond);
    midi.inject({0x99, 36, 90}, start + 420 * kMillisecond);
    runUntil(start + 900 * kMillisecond);
    transport.stop();
    int stored = 0;
    for (int cell = 0; cell < kSteps; ++cell) stored += document.patterns[0][0][cell] != 0;
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(document.patterns[0][0][0], 100);
    EXPECT_EQ(document.patterns[0][0][4], 80);
    EXPECT_EQ(document.patterns[0][0][12], 90);
}

TEST_F(GrooveTiming, LateWakeUpsAndPausesMoveNoLaterStep) {
    ASSERT_TRUE(tempo.setTempo(document, 250));  // a tick is 7.5 ms, a 1/64 step 15 ms
    document.quantization = 16;
    hitEvery(0, 1);
    const Nanos start = clock.now();
    const auto due = [&](int64_t step) { return start + timeOfParts(step * 300, 250); };
    transport.playPattern();
    runUntil(due(10));
    // Woken 10 ms late, past the next tick: the step is late, the next ones are not.
    clock.setNow(due(11) + 10 * kMillisecond);
    runUntil(due(20));
    // A pause of 35 ms (SIGSTOP, SIGCONT): the steps it covered leave late, together.
    clock.setNow(due(20) + 35 * kMillisecond);
    runUntil(due(40));
    // A pause of two seconds: what it passed over is not sent in a burst afterwards.
    clock.setNow(due(40) + 2 * kSecond);
    runUntil(due(40) + 2 * kSecond + 200 * kMillisecond);
    transport.stop();

    const std::vector<SentStep> steps = sentSteps();
    ASSERT_GT(steps.size(), 40u);
    for (int k = 0; k <= 40; ++k) {
        Nanos expected = due(k);
        if (k == 11) expected = due(11) + 10 * kMillisecond;
        if (k == 21 || k == 22) expected = due(20) + 35 * kMillisecond;
        EXPECT_EQ(steps[size_t(k)].time, expected) << "step " << k;
    }
    // After the long pause: one late step, then every step on the first step's grid again.
    const Nanos resumed = due(40) + 2 * kSecond;
    EXPECT_EQ(steps[41].time, resumed);
    ASSERT_GT(steps.size(), 50u);
    for (size_t k = 42; k < steps.size(); ++k) {
        const Nanos since = steps[k].time - start;
        const int64_t step = static_cast<int64_t>(since * 250 * 16 / (60 * kSecond));
        EXPECT_EQ(steps[k].time, due(step)) << k;
        if (k > 42) {
            EXPECT_EQ(steps[k].time - steps[k - 1].time, due(step) - due(step - 1)) << k;
        }
    }
}

TEST_F(GrooveTiming, ATypedTempoTakesOverAtTheNextStepsPlaceEvenWhenItWasLate) {
    document.quantization = 4;  // 1/16: 125 ms at 120, 75 ms at 200
    hitEvery(0, 1);
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + 2 * 125 * kMillisecond + kMillisecond);
    ASSERT_TRUE(transport.setTempo(200));
    // Step 3 is due at 375 ms; the wake-up comes 20 ms late.
    clock.setNow(start + 395 * kMillisecond);
    runUntil(start + kSecond);
    transport.stop();
    const std::vector<SentStep> steps = sentSteps();
    ASSERT_GE(steps.size(), 6u);
    EXPECT_EQ(steps[3].time - start, 395 * kMillisecond);
    for (size_t k = 4; k < steps.size(); ++k)
        EXPECT_EQ(steps[k].time - start, 375 * kMillisecond + Nanos(k - 3) * 75 * kMillisecond)
            << k;
}

TEST_F(GrooveTiming, ClockOutRunsUnbrokenThroughASevenEighthBar) {
    ClockOut clockOut(events, mpu, tempo, transport);
    document.quantization = 4;
    document.groove[0].length = 56;
    document.groove[0].swing = 60;  // the notes swing; the clock stays straight
    hitEvery(0, 4);
    const Nanos start = clock.now();
    transport.playPattern();
    const int64_t bars = 3;
    runUntil(start + timeOfParts(bars * 7 * kPartsPerBeat / 2, 120) + 1);
    std::vector<Nanos> clocks;
    for (const auto& sent : midi.sent())
        if (sent.byte == 0xF8) clocks.push_back(sent.time - start);
    // 84 clocks a bar of seven eighths, and the first of the next bar with its step.
    ASSERT_EQ(clocks.size(), size_t(bars * 84 + 1));
    for (size_t k = 0; k < clocks.size(); ++k)
        EXPECT_EQ(clocks[k], timeOfParts(int64_t(k) * 200, 120)) << "clock " << k;
}

TEST(GrooveSongWalk, TheRenderWalkPlacesSwungAndOddBarsAsPlaybackDoes) {
    SongDocument song;
    song.quantization = 4;
    song.tempo = 97;
    song.channel = 10;
    song.groove[0].swing = 66;
    song.groove[1].length = 56;
    song.groove[1].grid = PatternGrid::Triplet;  // 56 cells of 1/48: 14/3 beats
    std::memcpy(song.songVector, "121", 3);
    std::memset(song.songVector + 3, '0', kSongEntries - 3);
    SongWalk walk(song, -1, 0);
    EXPECT_EQ(walk.stepCount(), 16 + 19 + 16);  // 1/16 steps on 56 triplet cells: 3 cells each
    WalkedStep step;
    std::vector<std::pair<int, Nanos>> places;
    while (walk.next(step)) places.push_back({step.step, step.time});
    ASSERT_EQ(places.size(), 51u);
    EXPECT_EQ(places[1].second, timeOfParts(1584, 97));
    EXPECT_EQ(places[16].second, timeOfParts(4 * kPartsPerBeat, 97));
    EXPECT_EQ(places[17], (std::pair<int, Nanos>{3, timeOfParts(4 * kPartsPerBeat + 1200, 97)}));
    const int64_t secondBar = 4 * kPartsPerBeat + 56 * 400;
    EXPECT_EQ(places[35].second, timeOfParts(secondBar, 97));
    EXPECT_EQ(places[36].second, timeOfParts(secondBar + 1584, 97));
    EXPECT_EQ(walk.endTime(), timeOfParts(secondBar + 4 * kPartsPerBeat, 97));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The metronome's click leaves with its step, on the step's own place: after a triplet bar of
// 37 cells the next bar begins a third of a tick past a tick, and its click with it.
TEST_F(GrooveTiming, TheClickOfABarIsOnItsStepsPlaceAfterAnOddTripletBar) {
    Metronome metronome{transport, mpu, tempo, document};
    metronome.setOn(true);
    document.quantization = 4;  // 1/16: three cells of 1/48
    document.introKey = 75;
    document.groove[0].grid = PatternGrid::Triplet;
    document.groove[0].length = 37;
    const Nanos start = clock.now();
    transport.playPattern();
    runUntil(start + 3 * kSecond);
    transport.stop();
    const auto& sent = midi.sent();
    // The moments each step and each click were stamped with.
    std::vector<Nanos> stepTimes, clickTimes;
    for (size_t i = 0; i + 1 < sent.size(); ++i) {
        if (!sent[i].due) continue;
        if (sent[i].byte == 0xB9 && sent[i + 1].byte == 0x7B) stepTimes.push_back(*sent[i].due);
        if (sent[i].byte == 0x99 && sent[i + 1].byte == 75) clickTimes.push_back(*sent[i].due);
    }
    ASSERT_GE(clickTimes.size(), 5u);  // four beats of bar 1, the first of bar 2 at least
    for (Nanos click : clickTimes)
        EXPECT_NE(std::find(stepTimes.begin(), stepTimes.end(), click), stepTimes.end())
            << "a click at " << click - start << " ns, on no step";
}

}  // namespace
}  // namespace kv
