// The groove keys while the live loop plays, on the manual clock with the scripted terminal: a
// mute, a solo and a velocity edit are heard from the next step they touch.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "files/pattern_file.h"
#include "support/test_program.h"

namespace kv {
namespace {

using Hits = std::vector<std::pair<uint8_t, uint8_t>>;  // key and velocity, in row order

// The test kv.cfg at 120 BPM and 1/16 steps: a step is 125 ms, a bar 2 s. Pattern 1 has the bass
// drum (row 0, key 36) on every beat at 100 and the snare (row 1, key 37) on every 1/8 at 90.
struct GrooveLive : TestProgram {
    static constexpr Nanos kStep = 125 * kMillisecond;
    static constexpr Nanos kBar = 16 * kStep;
    static constexpr Nanos kStart = 5 * kMillisecond;

    GrooveLive() {
        SongDocument song = testConfigurationDocument();
        song.quantization = 4;
        EXPECT_TRUE(writeConfiguration(song));
        for (int s = 0; s < kSteps; s += 16) song.patterns[0][0][s] = 100;
        for (int s = 0; s < kSteps; s += 8) song.patterns[0][1][s] = 90;
        EXPECT_EQ(writePatternFile(song, "live.kvp"), FileOutcome::Written);
        type(" ");     // message 3: no start screen here
        type("fl\r");  // the song, loaded as a user would
        type(" ");     // Space: the live loop, at 5 ms
    }

    /// Keys typed one after the other, a millisecond apart, from a time after the loop started.
    void at(Nanos time, std::vector<KeyCode> keys) {
        for (KeyCode key : keys) {
            TestProgram::at(time, key);
            time += kMillisecond;
        }
    }
    /// The hits of each step sent, in order.
    std::vector<Hits> steps() const {
        std::vector<Hits> out;
        const auto& sent = sound->sent();
        for (size_t i = 0; i + 3 < sent.size(); ++i) {
            if (sent[i].byte != 0xB9 || sent[i + 1].byte != 0x7B || sent[i + 3].byte != 0x99)
                continue;
            Hits hits;
            for (size_t k = i + 4; k + 1 < sent.size() && sent[k].byte != 34; k += 2)
                hits.push_back({sent[k].byte, sent[k + 1].byte});
            out.push_back(hits);
        }
        return out;
    }
};

KeyCode key(uint8_t scanCode) {
    return makeKey(scanCode, 0);
}

TEST_F(GrooveLive, AMuteASoloAndVelocityEditsAreHeardFromTheNextStep) {
    std::vector<KeyCode> toSnare(13, key(scan::Down));  // the bottom line is row 0
    toSnare.push_back(key(scan::Up));
    toSnare.push_back(keyForChar('m'));
    at(kStart + kStep + kStep / 2, toSnare);  // the snare muted from step 2 on
    at(kStart + kBar + kStep / 2,
       {keyForChar('M'), key(scan::Down), keyForChar('o')});  // unmuted; the bass drum soloed
    at(kStart + kBar + 4 * kStep + kStep / 2,
       {keyForChar('-'), keyForChar('-'), key(scan::Right), keyForChar('=')});
    at(kStart + 2 * kBar + 2 * kStep + kStep / 2, {keyForChar(' ')});  // stop
    at(typedUntil_ + kSecond, {makeKey(scan::Escape, 27)});
    runScript();

    const std::vector<Hits> sent = steps();
    ASSERT_EQ(sent.size(), 35u);  // two bars and three steps
    for (int i = 0; i < 32; ++i) {
        Hits expected;
        if (i % 4 == 0) expected.push_back({36, 100});
        if (i == 0) expected.push_back({37, 90});  // muted from step 2, silent beside the solo
        EXPECT_EQ(sent[i], expected) << "step " << i;
    }
    EXPECT_EQ(sent[32], (Hits{{36, 84}}));   // 100 lowered twice by 8
    EXPECT_EQ(sent[33], (Hits{{36, 127}}));  // set on an empty cell at the loudness
    EXPECT_EQ(sent[34], Hits{});

    // Six changes, each its own to undo; the song is marked.
    EXPECT_EQ(program.history.undoable(), 6u);
    EXPECT_EQ(document().file.modifiedMarker, '*');
    EXPECT_TRUE(document().rowSound[0].soloed);
    EXPECT_FALSE(document().rowSound[1].muted);
    EXPECT_EQ(text(25, 2, 8), "Vel 127");
    // The snare's line is dimmed beside the solo (less than a muted one); the bass drum's has
    // the solo mark.
    EXPECT_EQ(console().cellAt(2, 17).attr & 0x0F, colour::Brown);
    EXPECT_EQ(console().cellAt(2, 18).attr & 0x0F, colour::Yellow);
    EXPECT_EQ(console().cellAt(12, 18).ch, 0x10);
    EXPECT_EQ(console().cellAt(12, 17).ch, ' ');
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The velocity shown follows the cell under the cursor when live play brings another pattern.
TEST_F(GrooveLive, TheVelocityShownFollowsThePatternThatTakesOver) {
    std::vector<KeyCode> toBassDrum(13, key(scan::Down));
    toBassDrum.push_back(keyForChar('-'));
    toBassDrum.push_back(keyForChar('2'));  // pattern 2, empty, from the next bar line
    at(kStart + kStep / 2, toBassDrum);
    at(kStart + 4 * kStep, {keyForChar('x')});  // does nothing
    at(kStart + kBar + 2 * kStep, {keyForChar('x')});
    runScript();
    EXPECT_EQ(document().patterns[0][0][0], 92);
    EXPECT_EQ(document().currentPattern, 1);
    EXPECT_EQ(text(25, 2, 8), "       ");
}

}  // namespace
}  // namespace kv
