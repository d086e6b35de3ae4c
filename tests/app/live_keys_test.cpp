// The keys of live play beyond the loop itself, on the manual clock with the scripted terminal:
// Enter and Space switching between loop and song at the bar line, the metronome, tap tempo and
// fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/pattern_file.h"
#include "support/live_script.h"

namespace kv {
namespace {

// 120 BPM at 1/16: a step is 125 ms, a bar 2 s. Pattern N sounds row N-1 (key 35 + N) on its
// first step only, so a bar's first step names its pattern; the song is 1, 2, 3. The count-in
// key (the click) is 75, which no row plays.
struct LiveKeys : LiveScript {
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

    /// The pattern (1..8, 0 for none) of each bar, from its first step.
    std::vector<int> barPatterns() const {
        std::vector<int> bars;
        const std::vector<Step> sent = steps();
        for (size_t i = 0; i < sent.size(); i += 16)
            bars.push_back(sent[i].keys.size() == 1 ? sent[i].keys[0] - 35 : 0);
        return bars;
    }
    struct Click {
        Nanos time;
        uint8_t velocity;
    };
    /// The clicks sent on a key: each note-on's time and velocity.
    std::vector<Click> clicks(uint8_t key = kClickKey) const {
        std::vector<Click> out;
        const auto& sent = midi.sent();
        for (size_t i = 0; i + 2 < sent.size(); ++i)
            if (sent[i].byte == 0x99 && sent[i + 1].byte == key)
                out.push_back({sent[i].time, sent[i + 2].byte});
        return out;
    }
    /// Whether a text stood on the bottom line of any frame shown.
    bool everShown(const std::string& text) const {
        for (const ScreenImage& frame : terminal.frames) {
            std::string line;
            for (const ScreenCell& cell : frame.cells[kScreenLines - 1])
                line += static_cast<char>(cell.ch);
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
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

// The click follows the step's bytes on every beat, the bar's first beat louder, from the beat
// after K until K again.
TEST_F(LiveKeys, TheClickSoundsOnEveryBeatLouderOnTheFirst) {
    at(kStart + kStep / 2, 'k');
    at(kStart + 2 * kBar + kStep / 2, 'k');  // off again after the third bar's first beat
    at(kStart + 3 * kBar + kStep / 2, ' ');
    end();
    std::vector<Nanos> beats;
    std::vector<int> velocities;
    for (const Click& click : clicks()) {
        beats.push_back(click.time);
        velocities.push_back(click.velocity);
    }
    std::vector<Nanos> wantBeats;
    for (int beat = 1; beat <= 8; ++beat) wantBeats.push_back(kStart + beat * 4 * kStep);
    EXPECT_EQ(beats, wantBeats);
    EXPECT_EQ(velocities, (std::vector<int>{80, 80, 80, 127, 80, 80, 80, 127}));
    // Just after its step's closing pair, which it leaves as it was.
    const std::vector<uint8_t> bytes = midi.bytes();
    const std::vector<uint8_t> bar{0x99, 36, 100, 34, 0, 0x99, kClickKey, 127};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), bar.begin(), bar.end()), bytes.end());
    EXPECT_EQ(steps().size(), 3u * 16 + 1);
    EXPECT_TRUE(shownBetween("Click", kStart + kStep, kStart + 2 * kBar));
    EXPECT_FALSE(shownBetween("Click", kStart + 2 * kBar + kStep, kStart + 3 * kBar));
}

// With the metronome on, F1 plays the original's bytes and R counts in its own four beats.
TEST_F(LiveKeys, TheOriginalsPlaybackAndRecordingNeverClick) {
    at(kStart + kStep / 2, 'k');
    at(kStart + kStep, ' ');  // stop the loop
    at(kStart + 2 * kStep, makeKey(scan::F1, 0));
    at(kStart + 2 * kStep + kBar + kStep / 2, 'x');  // stops F1, dropped
    at(typedUntil_ + kStep, 'r');                    // the original's recording
    at(typedUntil_ + 4 * kBar / 2 + kBar, 'x');      // its count-in, then a bar
    end();
    const std::vector<uint8_t> bytes = midi.bytes();
    const std::vector<uint8_t> countIn{0x89, kClickKey, 0, 0x99, kClickKey, 60};
    size_t beats = 0;
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), countIn.begin(), countIn.end())) != bytes.end(); ++it)
        ++beats;
    EXPECT_EQ(beats, 4u);
    // Every note-on of the click key is one of the count-in's beats.
    EXPECT_EQ(clicks().size(), beats);
    EXPECT_TRUE(program.metronome.on());
}

// With the metronome on, R in the loop waits for the next bar line and one bar of clicks, then
// stores what arrives; the click itself, coming back through a looped cable, is never stored.
TEST_F(LiveKeys, OverdubWithTheClickArmsAfterABarOfClicks) {
    midi.loopBack(kMillisecond);
    for (char c : std::string("si42\r")) at(typedUntil_ + kMillisecond, c);  // a row's key
    at(kStart + 2 * kStep + kStep / 2, 'k');
    at(kStart + 3 * kStep + kStep / 2, 'r');
    midi.inject({0x99, 38, 80}, kStart + kBar + 5 * kStep + kStep / 4);      // counting in
    midi.inject({0x99, 38, 81}, kStart + 2 * kBar + 6 * kStep + kStep / 4);  // armed
    at(kStart + 3 * kBar + kStep / 2, ' ');
    end();
    const SongDocument& song = program.document;
    EXPECT_EQ(song.patterns[0][2][4 * 5], 0) << "stored while counting in";
    EXPECT_EQ(song.patterns[0][2][4 * 6], 81);
    for (int step = 0; step < kSteps; ++step)
        EXPECT_EQ(song.patterns[0][6][step], 0) << "the click stored on step " << step;
    EXPECT_FALSE(clicks(42).empty());
    EXPECT_TRUE(shownBetween("Count-in", kStart + 4 * kStep, kStart + 2 * kBar));
    EXPECT_FALSE(shownBetween("Overdub", kStart + 4 * kStep, kStart + 2 * kBar - 1));
    EXPECT_TRUE(shownBetween("Overdub", kStart + 2 * kBar + kStep, kStart + 3 * kBar));
    EXPECT_EQ(program.history.undoable(), 1u) << "the overdub, one change";
}

TEST_F(LiveKeys, AFillPlaysOnceFromTheBarLineThenTheLoopComesBack) {
    at(kStart + 2 * kStep + kStep / 2, 'b');
    at(kStart + 3 * kStep + kStep / 2, '2');
    at(kStart + 2 * kBar + kStep / 2, 'b');
    at(kStart + 2 * kBar + kStep * 3 / 4, makeKey(scan::Escape, 27));  // cancels
    at(kStart + 3 * kBar + kStep / 2, 'b');
    at(kStart + 3 * kBar + kStep * 3 / 4, '!');  // not a digit: cancels too
    at(kStart + 4 * kBar + kStep / 2, ' ');
    end();
    EXPECT_EQ(barPatterns(), (std::vector<int>{1, 2, 1, 1, 1}));
    const std::vector<Step> sent = steps();
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].time - sent[i - 1].time, kStep) << "step " << i;
    EXPECT_TRUE(shownBetween("Fill: Ptn 2", kStart + 4 * kStep, kStart + 2 * kBar - kStep));
    EXPECT_FALSE(shownBetween("Fill:", kStart + 2 * kBar + 2 * kStep, kStart + 4 * kBar));
    EXPECT_EQ(program.document.currentPattern, 0);
}

struct LiveSongKeys : LiveKeys {
    LiveSongKeys() : LiveKeys("\r") {}
};

// In the song a fill takes the place of one bar: the song goes on at the entry it has reached.
TEST_F(LiveSongKeys, AFillInTheSongTakesOneBarAndTheSongGoesOn) {
    at(kStart + 5 * kStep + kStep / 2, 'b');
    at(kStart + 6 * kStep + kStep / 2, '4');
    at(kStart + 4 * kBar + kStep / 2, '\r');
    end();
    EXPECT_EQ(barPatterns(), (std::vector<int>{1, 4, 3, 1, 2}));
    EXPECT_TRUE(shownBetween("Fill: Ptn 4", kStart + 7 * kStep, kStart + 2 * kBar - kStep));
    EXPECT_FALSE(shownBetween("Fill:", kStart + 2 * kBar + kStep, kStart + 4 * kBar));
}

// Taps 600 ms apart (100 BPM) and 451 ms apart (133 BPM), evenly or not: the mean interval of
// the last four, at the next step while the loop plays; the whole count is one change.
TEST_F(LiveKeys, TapsSetTheTempoFromTheNextStepAsOneChange) {
    struct Case {
        std::vector<Nanos> intervals;
        int tempo;
    } cases[] = {{{600, 560, 640, 600}, 100}, {{451, 451, 460}, 132}};
    Nanos t = kStart + kStep / 2;
    for (const Case& c : cases) {
        at(t, 't');
        for (Nanos interval : c.intervals) at(t += interval * kMillisecond, 't');
        t += 3 * kSecond;  // a pause: the next case is a new count
    }
    const Nanos lastTap = typedUntil_;
    at(lastTap + kSecond, 'u');
    at(lastTap + 2 * kSecond, ' ');
    end();
    EXPECT_EQ(program.document.tempo, 100) << "one undo took back the second count's taps";
    EXPECT_EQ(program.history.undoable(), 1u) << "the first count, one change";
    // The steps' lengths: 125 ms, then the first count's tempos, each from the step after its
    // tap, then 133 and 132 BPM, then 100 again after the undo.
    const std::vector<Step> sent = steps();
    std::vector<Nanos> lengths;
    for (size_t i = 1; i < sent.size(); ++i) lengths.push_back(sent[i].time - sent[i - 1].time);
    EXPECT_EQ(lengths.front(), kStep);
    EXPECT_NE(std::find(lengths.begin(), lengths.end(), 150 * kMillisecond), lengths.end());
    EXPECT_EQ(lengths.back(), 150 * kMillisecond);
    // The 133 BPM count: a 1/16 step of 112.8 ms.
    EXPECT_NE(
        std::find_if(lengths.begin(), lengths.end(),
                     [](Nanos n) { return n > 112 * kMillisecond && n < 113 * kMillisecond; }),
        lengths.end());
    EXPECT_TRUE(everShown("Tap 100"));
    EXPECT_TRUE(everShown("Tap 133"));
}

// Stopped, the tempo changes at once; the taps show until the pause has passed.
TEST_F(LiveKeys, TheTapsLeaveTheBottomLineAfterThePause) {
    at(kStart + kStep / 2, ' ');  // stopped
    at(kStart + kSecond, 't');
    at(kStart + kSecond + 600 * kMillisecond, 't');
    at(kStart + 3 * kSecond, makeKey(scan::Right, 0));  // still counting
    end();                                              // 2.4 s after the last tap
    EXPECT_TRUE(everShown("Tap 100"));
    EXPECT_EQ(text(kScreenLines, 2, 8), "       ");
    EXPECT_EQ(program.document.tempo, 100);
    EXPECT_EQ(text(21, 54, 56), "100");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A redraw of the whole screen (File > New) brings back what live play shows on the bottom line.
TEST_F(LiveKeys, TheBottomLineKeepsTheClickThroughARedrawOfTheScreen) {
    at(kStart + kStep / 2, ' ');  // stopped
    at(kStart + kSecond, 'k');
    at(kStart + 2 * kSecond, 'f');
    at(kStart + 2 * kSecond + kStep, 'n');
    end();
    EXPECT_EQ(text(kScreenLines, 23, 27), "Click");
}

}  // namespace
}  // namespace kv
