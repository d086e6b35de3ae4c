// The keys of live play beyond the loop itself, on the manual clock with the scripted terminal:
// Enter and Space switching between loop and song at the bar line, the metronome, tap tempo and
// fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/pattern_file.h"
#include "support/test_program.h"

namespace kv {
namespace {

// 120 BPM at 1/16: a step is 125 ms, a bar 2 s. Pattern N sounds row N-1 (key 35 + N) on its
// first step only, so a bar's first step names its pattern; the song is 1, 2, 3. The count-in
// key (the click) is 75, which no row plays.
struct LiveKeys : TestProgram {
    MemoryMidiDevice& midi = *sound;
    static constexpr Nanos kStep = 125 * kMillisecond;
    static constexpr Nanos kBar = 16 * kStep;
    static constexpr Nanos kStart = 5 * kMillisecond;
    static constexpr uint8_t kClickKey = 75;

    explicit LiveKeys(const char* start = " ") {
        SongDocument song = testConfigurationDocument();
        song.quantization = 4;
        song.introKey = kClickKey;
        EXPECT_TRUE(writeConfiguration(song));
        for (int p = 0; p < 4; ++p) song.patterns[p][p][0] = 100;
        song.songVector[0] = '1';
        song.songVector[1] = '2';
        song.songVector[2] = '3';
        EXPECT_EQ(writePatternFile(song, "live.kvp"), FileOutcome::Written);
        type(" ");     // message 3: no start screen here
        type("fl\r");  // the song, loaded as a user would
        type(start);   // at 5 ms
        program.transport.addObserver(&bottomLines);
    }

    void at(Nanos time, KeyCode key) {
        terminal.type(key, time - typedUntil_);
        typedUntil_ = time;
    }
    void at(Nanos time, char c) { at(time, keyForChar(c)); }
    /// Ends the script a second after the last key.
    void end() {
        at(typedUntil_ + kSecond, makeKey(scan::Escape, 27));
        runScript();
    }

    struct Step {
        Nanos time;
        std::vector<uint8_t> keys;
    };
    /// The steps sent: when each began and the keys it sounded.
    std::vector<Step> steps() const {
        std::vector<Step> out;
        const auto& sent = midi.sent();
        for (size_t i = 0; i + 3 < sent.size(); ++i) {
            if (sent[i].byte != 0xB9 || sent[i + 1].byte != 0x7B || sent[i + 3].byte != 0x99)
                continue;
            Step step{sent[i].time, {}};
            for (size_t k = i + 4; k + 1 < sent.size() && sent[k].byte != 34; k += 2)
                step.keys.push_back(sent[k].byte);
            out.push_back(step);
        }
        return out;
    }
    /// The pattern (1..8, 0 for none) of each bar, from its first step.
    std::vector<int> barPatterns() const {
        std::vector<int> bars;
        const std::vector<Step> sent = steps();
        for (size_t i = 0; i < sent.size(); i += 16)
            bars.push_back(sent[i].keys.size() == 1 ? sent[i].keys[0] - 35 : 0);
        return bars;
    }
    /// Whether a text stood on the bottom line as a step between two times began.
    bool shownBetween(const std::string& text, Nanos from, Nanos to) const {
        for (const auto& [time, line] : bottomLines.lines)
            if (time >= from && time <= to && line.find(text) != std::string::npos) return true;
        return false;
    }
    // The bottom line as each step is about to sound: what the steps and keys before drew.
    struct BottomLines : TransportObserver {
        LiveKeys& test;
        std::vector<std::pair<Nanos, std::string>> lines;
        explicit BottomLines(LiveKeys& owner) : test(owner) {}
        void stepAboutToSound(TransportState, const TransportPosition&) override {
            lines.emplace_back(test.clock.now(), test.text(kScreenLines, 1, kScreenColumns));
        }
    } bottomLines{*this};
    ~LiveKeys() override { program.transport.removeObserver(&bottomLines); }

    Nanos typedUntil_ = kStart;
};

TEST_F(LiveKeys, EnterGivesWayToTheSongAndSpaceToTheLoopAtTheBarLine) {
    at(kStart + 5 * kStep, '\r');            // bar 1, the loop of 1: the song from bar 2
    at(kStart + 2 * kBar + 7 * kStep, ' ');  // bar 3, the song's pattern 2: loop it from bar 4
    at(kStart + 4 * kBar + 3 * kStep, ' ');  // bar 5, the loop: Space stops
    end();
    EXPECT_EQ(barPatterns(), (std::vector<int>{1, 1, 2, 2, 2}));
    const std::vector<Step> sent = steps();
    ASSERT_EQ(sent.size(), 4u * 16 + 4);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].time - sent[i - 1].time, kStep) << "step " << i;
    EXPECT_TRUE(shownBetween("Next: Song", kStart + 6 * kStep, kStart + kBar - kStep));
    EXPECT_TRUE(shownBetween("Next: Ptn 2", kStart + 2 * kBar + 8 * kStep, kStart + 3 * kBar - 1));
    EXPECT_FALSE(shownBetween("Next:", kStart + 3 * kBar + kStep, kStart + 5 * kBar));
    EXPECT_FALSE(program.transport.running());
    EXPECT_EQ(program.document.currentPattern, 1);
}

// A second Enter in the loop, or a second Space in the song, before the bar line stops; so does
// Enter once the song plays.
TEST_F(LiveKeys, TheSameKeyAgainStops) {
    constexpr Nanos half = kStep / 2;
    at(kStart + 3 * kStep + half, '\r');
    at(kStart + 6 * kStep + half, '\r');  // the song is asked for already: stop
    const Nanos song = kStart + kBar;
    at(song, '\r');                    // stopped: the song at once
    at(song + 3 * kStep + half, ' ');  // the loop at the bar line
    at(song + 5 * kStep + half, ' ');  // asked for already: stop
    const Nanos again = song + kBar;
    at(again, '\r');
    at(again + 2 * kStep + half, '\r');  // the song plays: stop
    end();
    const std::vector<Step> sent = steps();
    ASSERT_EQ(sent.size(), 7u + 6 + 3);
    EXPECT_EQ(sent[7].time, song);
    EXPECT_EQ(sent[7].keys, (std::vector<uint8_t>{36}));
    EXPECT_EQ(sent[13].time, again);
    EXPECT_FALSE(program.transport.running());
}

TEST_F(LiveKeys, EnterInTheLoopOfASongWithoutEntriesSaysSoAndTheLoopGoesOn) {
    SongDocument song;
    ASSERT_EQ(readPatternFile(song, "live.kvp"), FileOutcome::Loaded);
    song.songVector[0] = 0;
    ASSERT_EQ(writePatternFile(song, "live.kvp"), FileOutcome::Written);  // loaded by the script
    at(kStart + 3 * kStep, '\r');
    at(kStart + 5 * kStep, makeKey(scan::Escape, 27));  // closes the message
    at(kStart + 2 * kBar + kStep / 2, ' ');
    end();
    EXPECT_EQ(barPatterns(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(steps().size(), 2u * 16 + 1);
}

}  // namespace
}  // namespace kv
