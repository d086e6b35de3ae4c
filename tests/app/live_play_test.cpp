// Live play beside the original's keys, on the manual clock with the scripted terminal: the
// music runs while the command loop reads keys, and what is edited is heard the next time round.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/pattern_file.h"
#include "support/live_script.h"

namespace kv {
namespace {

// The test kv.cfg at 120 BPM and 1/16 steps: a step is 125 ms, a bar 2 s. Pattern 1 has the bass
// drum (row 0, key 36) on every beat; pattern 2 the snare (row 1, key 37) on every step.
struct LivePlay : LiveScript {
    LivePlay() {
        SongDocument song = testConfigurationDocument();
        song.quantization = 4;
        EXPECT_TRUE(writeConfiguration(song));
        for (int s = 0; s < kSteps; s += 16) song.patterns[0][0][s] = 100;
        for (int s = 0; s < kSteps; s += 4) song.patterns[1][1][s] = 90;
        EXPECT_EQ(writePatternFile(song, "live.kvp"), FileOutcome::Written);
        type(" ");     // message 3: no start screen here
        type("fl\r");  // the song, loaded as a user would
        type(" ");     // Space: the live loop, at 5 ms
    }
};

// The step stream of a loop is steady, whatever is typed, and each step keeps its exact time.
void expectSteady(const std::vector<LivePlay::Step>& steps, Nanos start, Nanos step) {
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].time, start + step * static_cast<Nanos>(i)) << "step " << i;
}

TEST_F(LivePlay, AHitSetWhileTheLoopPlaysIsHeardTheNextTimeRound) {
    // Bottom grid line is row 0; Right moves a 1/16 step. Row 0, step 8 (the third beat is
    // step 32): set a hit on step 8 during the first bar.
    at(kStart + 3 * kStep + kStep / 2, makeKey(scan::Down, 0));
    for (int i = 0; i < 13; ++i) at(typedUntil_, makeKey(scan::Down, 0));
    at(typedUntil_, makeKey(scan::Right, 0));
    at(typedUntil_, makeKey(scan::Right, 0));
    at(typedUntil_, makeKey(scan::Insert, 0));
    at(kStart + kBar + 12 * kStep + kStep / 2, keyForChar(' '));  // stop
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();

    const std::vector<Step> sent = steps();
    ASSERT_EQ(sent.size(), 29u);  // 16 + 13 steps, then the stop
    expectSteady(sent, kStart, kStep);
    EXPECT_TRUE(sent[2].keys.empty()) << "the hit was not there yet";
    EXPECT_EQ(sent[16 + 2].keys, (std::vector<uint8_t>{36}));
    EXPECT_EQ(sent[16].keys, (std::vector<uint8_t>{36}));  // the beats go on
    EXPECT_EQ(program.document.patterns[0][0][8], 127);
    EXPECT_FALSE(program.transport.running());
    // The marks are gone and the edit cursor is where the keys put it.
    EXPECT_EQ(text(19, 16, 79).find('\x1E'), std::string::npos);
    EXPECT_EQ(program.editor.stepUnderCursor(), 8);
    EXPECT_EQ(program.editor.rowUnderCursor(), 0);
}

// The audition and the menus act while the loop plays, and the loop goes on under them.
TEST_F(LivePlay, AnAuditionAndAMenuLeaveTheLoopPlaying) {
    at(kStart + 2 * kStep + kStep / 2, makeKey(scan::F2, 0));
    at(kStart + 5 * kStep + kStep / 2, 'e');  // the Edit menu, open for three steps
    at(kStart + 8 * kStep + kStep / 2, makeKey(scan::Escape, 27));
    at(kStart + kBar + kStep / 2, ' ');
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();
    const std::vector<Step> sent = steps();
    ASSERT_EQ(sent.size(), 17u);
    expectSteady(sent, kStart, kStep);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].keys, i % 4 == 0 ? std::vector<uint8_t>{36} : std::vector<uint8_t>{})
            << "step " << i;
}

// A new quantization starts at the next bar line; F1 while the loop plays stops it first and
// then plays as the original does, until a key.
TEST_F(LivePlay, ANewQuantizationStartsAtTheBarLineAndF1StopsTheLoopFirst) {
    at(kStart + 2 * kStep + kStep / 2, 's');
    at(typedUntil_ + kMillisecond, 'q');
    at(typedUntil_ + kMillisecond, '1');  // 1/8: steps of 250 ms from the next bar
    const Nanos f1 = kStart + kBar + 4 * kStep + kStep / 2;
    at(f1, makeKey(scan::F1, 0));
    at(f1 + 3 * kStep, 'x');  // stops the original's playback, and is dropped
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();

    const std::vector<Step> sent = steps();
    ASSERT_GE(sent.size(), 19u);
    expectSteady(std::vector<Step>(sent.begin(), sent.begin() + 16), kStart, kStep);
    EXPECT_EQ(sent[16].time, kStart + kBar);
    EXPECT_EQ(sent[17].time, kStart + kBar + 2 * kStep);  // the new quantization
    EXPECT_EQ(sent[18].time, kStart + kBar + 4 * kStep);
    // Then F1: the loop stopped, and the original's playback from step 0 at the new stride.
    ASSERT_EQ(sent.size(), 21u);
    EXPECT_EQ(sent[19].time, f1);  // at once, as F1 plays
    EXPECT_EQ(sent[20].time - sent[19].time, 2 * kStep);
    EXPECT_FALSE(program.transport.running());
    EXPECT_EQ(program.document.quantization, 2);
}

/// The bottom line of a frame shown.
std::string bottomLine(const ScreenImage& frame) {
    std::string line;
    for (const ScreenCell& cell : frame.cells[kScreenLines - 1]) line += static_cast<char>(cell.ch);
    return line;
}

TEST_F(LivePlay, AChosenPatternTakesOverAtTheBarLineAndShowsAsNextUntilThen) {
    at(kStart + 5 * kStep + kStep / 2, '2');
    at(kStart + kBar + 4 * kStep + kStep / 2, makeKey(scan::CtrlLeft, 0));
    at(kStart + 3 * kBar + kStep / 2, ' ');
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();

    const std::vector<Step> sent = steps();
    ASSERT_EQ(sent.size(), 49u);
    expectSteady(sent, kStart, kStep);
    for (size_t i = 0; i < sent.size(); ++i) {
        const bool second = i >= 16 && i < 32;  // pattern 2 for exactly one bar
        const std::vector<uint8_t> want = second       ? std::vector<uint8_t>{37}
                                          : i % 4 == 0 ? std::vector<uint8_t>{36}
                                                       : std::vector<uint8_t>{};
        EXPECT_EQ(sent[i].keys, want) << "step " << i;
    }
    bool queuedShown = false;
    for (const ScreenImage& frame : terminal.frames)
        queuedShown = queuedShown || bottomLine(frame).find("Next: Ptn 2") != std::string::npos;
    EXPECT_TRUE(queuedShown);
    EXPECT_EQ(bottomLine(terminal.frames.back()).substr(0, 22), std::string(22, ' '));
    EXPECT_EQ(program.document.currentPattern, 0);
}

TEST_F(LivePlay, OverdubStoresWhatArrivesAtTheNearestStepAndShowsIt) {
    at(kStart + kStep / 2, 'r');                                  // armed: no count-in
    midi.inject({0x99, 38, 80}, kStart + 6 * kStep + kStep / 2);  // halfway into step 24: 28
    at(kStart + kBar + kStep / 2, 'r');                           // disarmed
    midi.inject({0x99, 38, 81}, kStart + kBar + 3 * kStep + kStep / 2);
    at(kStart + 2 * kBar + kStep / 2, ' ');
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();

    const SongDocument& song = program.document;
    EXPECT_EQ(song.patterns[0][2][28], 80);
    EXPECT_EQ(song.patterns[0][2][24], 0);
    EXPECT_EQ(song.patterns[0][2][12] | song.patterns[0][2][16], 0)
        << "stored after the overdub ended";
    EXPECT_NE(text(4 + 14 - 2, 16 + 28, 16 + 28), ".") << "the hit is on the grid";
    EXPECT_EQ(song.file.modifiedMarker, '*');
    // Passed through as it came, and the loop's steps never missed a beat.
    const std::vector<uint8_t> bytes = midi.bytes();
    const std::vector<uint8_t> note{0x99, 38, 80};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), note.begin(), note.end()), bytes.end());
    expectSteady(steps(), kStart, kStep);
    EXPECT_EQ(program.mpu.receiveCallback(), &MpuPort::ignoreByte);
}

TEST_F(LivePlay, ANewTempoTakesOverAtTheNextStepWithoutAGap) {
    at(kStart + 2 * kStep + kStep / 2, 's');
    at(typedUntil_ + kMillisecond, 't');
    for (char c : std::string("60\r")) at(typedUntil_ + kMillisecond, c);  // during step 2
    const Nanos typed = typedUntil_;
    at(kStart + 3 * kBar, ' ');
    at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
    runScript();

    const std::vector<Step> sent = steps();
    ASSERT_GT(sent.size(), 10u);
    size_t first = 0;  // the first step at the new tempo
    while (first < sent.size() && sent[first].time <= typed) ++first;
    ASSERT_EQ(first, 3u);
    expectSteady(std::vector<Step>(sent.begin(), sent.begin() + 4), kStart, kStep);
    for (size_t i = 4; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].time - sent[i - 1].time, 2 * kStep) << "step " << i;
    EXPECT_EQ(program.document.tempo, 60);
    EXPECT_EQ(text(21, 54, 55), "60");
}

// Keys that arrive in one read (a paste, a burst over a slow line) all act, in order.
TEST_F(TestProgram, KeysThatArriveTogetherAllActInOrder) {
    type(" ");  // message 3
    const KeyCode right = makeKey(scan::Right, 0);
    terminal.typeTogether({right, right, right, right, right}, kMillisecond);
    runScript();
    EXPECT_EQ(program.editor.stepUnderCursor(), 5);  // 1/64 steps in the test kv.cfg
}

}  // namespace
}  // namespace kv
