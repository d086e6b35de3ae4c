/*
 * Checks the bytes, send times and cursor positions that pattern, song and audition playback
 * produce on a MIDI port. The fixture is brought up before each test and supplies the document,
 * port, console and a clock the test can move. A playback test fills the document, schedules a key
 * at a chosen time and calls playUntilKey, then reads the record of sent bytes, which stepsOf cuts
 * back into steps. Cases looped inside one test share that state, so they clear the record and set
 * the document again before each run.
 */
#include "midi/playback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

struct PlaybackTest : MidiFixture {
    PlaybackTest() { bringUp(); }

    // Splits a stream of steps into the velocities of each step's hits, checking each step's
    // frame (all notes off, one status, closing pair) on the way.
    std::vector<Bytes> stepsOf(const Bytes& stream, uint8_t closing = 34) {
        std::vector<Bytes> steps;
        size_t i = 0;
        while (i < stream.size()) {
            // The end is clamped so that a stream cut off inside a frame gives a short head, which
            // fails the comparison instead of reading past the end.
            Bytes head(stream.begin() + i, stream.begin() + std::min(stream.size(), i + 4));
            EXPECT_EQ(head, (Bytes{0xB9, 0x7B, 0x00, 0x99})) << "step " << steps.size();
            // A failed EXPECT does not stop the function, so the loop leaves here; going on from a
            // misaligned position would report false steps.
            if (head != Bytes{0xB9, 0x7B, 0x00, 0x99}) break;
            i += 4;
            Bytes hits;
            // Hits are read as key and velocity pairs, and the closing pair is recognised only on
            // a pair boundary. A hit of velocity 0 on the closing key would therefore end the step
            // early, so songs checked this way must not contain one.
            while (i + 1 < stream.size() && !(stream[i] == closing && stream[i + 1] == 0)) {
                hits.push_back(stream[i]);
                hits.push_back(stream[i + 1]);
                i += 2;
            }
            i += 2;
            steps.push_back(hits);
        }
        return steps;
    }
};

// Sends single steps straight through sendStepNotes and compares the whole byte stream. The low
// four bits of both status bytes are the channel less one: channel 10 gives 0xB9 and 0x99, channel
// 1 gives 0xB0 and 0x90.
TEST_F(PlaybackTest, StepBytes) {
    struct Case {
        const char* name;
        std::function<void(SongDocument&)> setup;
        int step;
        uint8_t closing;
        Bytes expected;
    } cases[] = {
        {"two hits in row order",
         [](SongDocument& d) {
             d.instruments[0].key = 36;
             d.instruments[3].key = 38;
             // Key 36 at velocity 127 becomes 0x24 0x7F and key 38 at 90 becomes 0x26 0x5A; the
             // closing key 34 is 0x22.
             d.patterns[0][0][5] = 127;
             d.patterns[0][3][5] = 90;
         },
         5,
         34,
         {0xB9, 0x7B, 0x00, 0x99, 0x24, 0x7F, 0x26, 0x5A, 0x22, 0x00}},
        {"empty step", [](SongDocument&) {}, 0, 34, {0xB9, 0x7B, 0x00, 0x99, 0x22, 0x00}},
        {"recording's closing key",
         [](SongDocument&) {},
         0,
         0,
         {0xB9, 0x7B, 0x00, 0x99, 0x00, 0x00}},
        {"channel 1, current pattern 4",
         [](SongDocument& d) {
             d.channel = 1;
             d.currentPattern = 3;
             d.instruments[24].key = 42;
             d.patterns[3][24][63] = 1;
             d.patterns[0][24][63] = 99;  // another pattern's hit
         },
         63,
         34,
         {0xB0, 0x7B, 0x00, 0x90, 0x2A, 0x01, 0x22, 0x00}},
        {"damaged cell sent as velocity 127",
         [](SongDocument& d) {
             d.instruments[1].key = 40;
             // 200 is 0xC8, whose high bit would make a receiver take it for a status byte, so it
             // must be limited to the data range.
             d.patterns[0][1][0] = 200;
         },
         0,
         34,
         {0xB9, 0x7B, 0x00, 0x99, 0x28, 0x7F, 0x22, 0x00}},
        {"keys outside 0..127 send no hits",
         [](SongDocument& d) {
             d.instruments[1].key = 300;
             d.instruments[2].key = -1;
             // 127 is the highest valid key, so this row is still sent (0x7F 0x32) while the two
             // rows before it are skipped.
             d.instruments[3].key = 127;
             d.patterns[0][1][0] = 50;
             d.patterns[0][2][0] = 50;
             d.patterns[0][3][0] = 50;
         },
         0,
         34,
         {0xB9, 0x7B, 0x00, 0x99, 0x7F, 0x32, 0x22, 0x00}},
    };
    for (const Case& c : cases) {
        SongDocument d;
        d.channel = 10;
        for (auto& slot : d.instruments) slot.key = 0;
        c.setup(d);
        midi.clearSent();
        // The step is sent here without playUntilKey around it, so the test puts the port in UART
        // mode itself.
        mpu.sendCommand(MpuPort::kUartMode);
        sendStepNotes(d, c.step, c.closing, mpu);
        EXPECT_EQ(midi.bytes(), c.expected) << c.name;
    }
}

TEST_F(PlaybackTest, PatternPlaysItsStridedStepsUntilAKey) {
    struct Case {
        int16_t quantization;
        Nanos keyAt;       // when the stopping key arrives
        int steps;         // steps sent before playback notices it
        int cursorColumn;  // where the cursor stands afterwards
    } cases[] = {
        {16, 100 * kMillisecond, 4, 5},  // steps of 2 ticks (31.25 ms)
        {2, 2100 * kMillisecond, 9, 9},  // steps of 16 ticks: 0, 8, ..., 56, then 0 again
        {4, 10 * kMillisecond, 1, 5},
    };
    setKey(0, 36);
    // The velocity is the step number plus one, so a received hit tells which step it came from
    // and is never zero.
    for (int s = 0; s < kSteps; ++s) document.patterns[0][0][s] = static_cast<uint8_t>(s + 1);
    Nanos lastKey = 0;  // script delays count from the previous key
    for (const Case& c : cases) {
        midi.clearSent();
        document.quantization = c.quantization;
        console.setWindow(2, 3, 65, 27 - 2);
        console.gotoXY(1, 4);
        clock.advance(kTick / 3);  // part-way into a tick: the first step is still whole
        Nanos start = clock.now();
        // The wanted moment is start + keyAt; taking off lastKey turns it into the delay the
        // script expects.
        terminal.type(makeKey(scan::Escape, 27), start + c.keyAt - lastKey);
        lastKey = start + c.keyAt;
        ASSERT_TRUE(playUntilKey(console, transport, false));
        std::vector<Bytes> steps = stepsOf(midi.bytes());
        ASSERT_EQ(static_cast<int>(steps.size()), c.steps) << c.quantization;
        int stride = 16 / c.quantization;
        for (int k = 0; k < c.steps; ++k) {
            int step = (k * stride) % kSteps;
            EXPECT_EQ(steps[k], (Bytes{36, static_cast<uint8_t>(step + 1)})) << k;
        }
        // Each step starts exactly its ticks after the one before.
        Nanos stepTime = 32 / c.quantization * kTick;
        // Every byte is checked, not just the first of a step, so a step's bytes must all carry
        // its starting time, measured from a start that lies inside a tick.
        for (const auto& sent : midi.sent())
            EXPECT_EQ((sent.time - start) % stepTime, 0) << c.quantization;
        EXPECT_EQ(console.whereX(), c.cursorColumn);
        EXPECT_EQ(console.whereY(), 4);
        EXPECT_FALSE(transport.songMode());
        EXPECT_FALSE(mpu.uartMode());
        EXPECT_TRUE(console.keyAvailable()) << "the stopping key is left for the command loop";
        // Left waiting, this key would also stop the next case's playback.
        terminal.discardTypedAhead();  // what the command loop's next key read does
    }
}

TEST_F(PlaybackTest, StepsNeverDriftOverALongRun) {
    // 113 BPM: a tick is 16,592,920.35... ns, so rounding errors would add up.
    ASSERT_TRUE(tempo.setTempo(document, 113));
    Nanos start = clock.now();
    const int kPlayed = 5000;
    const Nanos tickNumerator = 60 * kSecond;  // a tick is 60 s / (113 * 32)
    // Steps are two ticks apart, so the last wanted step, number 4999, starts at tick 9998. The
    // key comes at tick 9999, midway before the next step, which makes the count exactly 5000.
    Nanos keyAt = start + (2 * kPlayed - 1) * tickNumerator / (113 * 32);
    terminal.type(makeKey(scan::Escape, 27), keyAt);
    ASSERT_TRUE(playUntilKey(console, transport, false));
    std::vector<Nanos> stepStarts;
    // 0xB9 opens a step and cannot occur among the data bytes, which stay below 0x80, so its send
    // time marks the step's start.
    for (const auto& sent : midi.sent())
        if (sent.byte == 0xB9) stepStarts.push_back(sent.time - start);
    ASSERT_EQ(static_cast<int>(stepStarts.size()), kPlayed);
    for (int k = 0; k < kPlayed; ++k) {
        // The first nanosecond at which 2k ticks have passed.
        __int128 exact = static_cast<__int128>(2 * k) * tickNumerator;
        // Adding the divisor less one rounds the division up. For k = 1 the exact time is
        // 33,185,840.7 ns, so 33,185,841 is expected. A tick rounded down to whole nanoseconds
        // would be about 3,500 ns early by the last step.
        Nanos expected = static_cast<Nanos>((exact + 113 * 32 - 1) / (113 * 32));
        ASSERT_EQ(stepStarts[k], expected) << k;
    }
}

TEST_F(PlaybackTest, TheScreenIsPushedAfterEveryStep) {
    terminal.type(makeKey(scan::Escape, 27), 100 * kMillisecond);
    int before = terminal.presentCount();
    playUntilKey(console, transport, false);
    // Four steps start before the key at 100 ms, so at least four pushes are due; further ones are
    // allowed.
    EXPECT_GE(terminal.presentCount() - before, 4);
    EXPECT_EQ(terminal.shown().cursorColumn, 5);
}

TEST_F(PlaybackTest, SongPlaysItsEntriesInOrderAndStops) {
    struct Case {
        const char* vector;
        std::vector<int> patterns;  // the patterns played, one per bar
        int lastPattern;
    } cases[] = {
        {"1230", {0, 1, 2}, 2},
        {"8", {7}, 7},
        {"120345", {0, 1}, 1},  // a '0' ends the song there
        {"12a4", {0, 1}, 1},    // so does any other character
        {"123456781234567812345678123456",
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5},
         5},
    };
    document.quantization = 2;
    setKey(0, 36);
    // Only step 0 of each pattern has a hit, with the pattern's index plus one as its velocity, so
    // the first step of a bar identifies the pattern played.
    for (int p = 0; p < kPatterns; ++p) document.patterns[p][0][0] = static_cast<uint8_t>(p + 1);
    // The longest song here is 30 bars of 2 s, so this key is never reached and each song has to
    // stop by itself.
    terminal.type(keyForChar(' '), 3600 * kSecond);  // a terminal with a key yet to come
    for (const Case& c : cases) {
        // The vector is refilled because a shorter song would otherwise be followed by entries
        // left from the case before.
        std::fill(std::begin(document.songVector), std::end(document.songVector), '0');
        std::copy(c.vector, c.vector + std::strlen(c.vector), document.songVector);
        midi.clearSent();
        ASSERT_TRUE(playUntilKey(console, transport, true)) << c.vector;
        std::vector<Bytes> steps = stepsOf(midi.bytes());
        // At quantization 2 the stride is 8 columns, so a bar of 64 steps sends 8.
        ASSERT_EQ(steps.size(), c.patterns.size() * 8) << c.vector;
        for (size_t bar = 0; bar < c.patterns.size(); ++bar) {
            EXPECT_EQ(steps[bar * 8], (Bytes{36, static_cast<uint8_t>(c.patterns[bar] + 1)}))
                << c.vector << " bar " << bar;
            EXPECT_TRUE(steps[bar * 8 + 1].empty());
        }
        EXPECT_EQ(document.currentPattern, c.lastPattern) << c.vector;
        EXPECT_TRUE(transport.songMode());
        // The song line is the window; the cursor stands above the position past the end.
        EXPECT_EQ(console.saveTextState().top, 22);
        // Column 31 is expected for "8" as well as for the 30-entry song, so the final position
        // does not depend on where the song ended.
        EXPECT_EQ(console.whereX(), 31);
        EXPECT_FALSE(mpu.uartMode());
    }
}

TEST_F(PlaybackTest, SongCursorStandsAboveTheEntryThatPlays) {
    std::fill(std::begin(document.songVector), std::end(document.songVector), '0');
    // The entries are all alike, so only the cursor can show which one is playing. Tick 140 is 12
    // ticks into the second bar, hence column 2.
    std::memcpy(document.songVector, "11111", 5);
    document.quantization = 16;
    // The first bar lasts 128 ticks; stop during the second.
    terminal.type(makeKey(scan::Escape, 27), 140 * kTick);
    ASSERT_TRUE(playUntilKey(console, transport, true));
    EXPECT_EQ(console.whereX(), 2);
    EXPECT_EQ(console.whereY(), 1);
}

TEST_F(PlaybackTest, SongWithoutAFirstPatternSendsNothing) {
    std::fill(std::begin(document.songVector), std::end(document.songVector), '0');
    ASSERT_FALSE(transport.songMode());
    document.currentPattern = 4;
    // The first entry is '0', so playback returns false before any byte is sent, and the current
    // pattern stays as it was.
    EXPECT_FALSE(playUntilKey(console, transport, true));
    EXPECT_TRUE(midi.bytes().empty());
    EXPECT_TRUE(transport.songMode());  // kept, though the song was refused
    EXPECT_EQ(document.currentPattern, 4);
    EXPECT_FALSE(mpu.uartMode());
}

TEST_F(PlaybackTest, AuditionSendsNoteOnAndNoteOffEachWithItsStatus) {
    setKey(7, 38);
    document.loudness = 90;
    audition(document, 7, mpu);
    // The note off is a note on with velocity 0, and it repeats the status byte 0x99, unlike the
    // hits within a step, which share one.
    EXPECT_EQ(midi.bytes(), (Bytes{0x99, 0x26, 0x5A, 0x99, 0x26, 0x00}));
    EXPECT_FALSE(mpu.uartMode());

    // 128 is the first key above the valid range and -5 lies below it; neither may send even a
    // status byte.
    for (int16_t key : {int16_t(128), int16_t(-5)}) {
        midi.clearSent();
        setKey(7, key);
        audition(document, 7, mpu);
        EXPECT_TRUE(midi.bytes().empty()) << key;
    }
    midi.clearSent();
    audition(document, 25, mpu);  // no such row
    EXPECT_TRUE(midi.bytes().empty());
}

TEST_F(PlaybackTest, InputDuringPlaybackIsDropped) {
    // The bytes arrive between the steps at 0 and 31.25 ms. Afterwards they must be gone from both
    // the device and the port, so that nothing reads them as fresh input once playback ends.
    midi.inject({0x99, 0x24, 0x7F}, 20 * kMillisecond);
    terminal.type(makeKey(scan::Escape, 27), 50 * kMillisecond);
    playUntilKey(console, transport, false);
    EXPECT_EQ(midi.inputLeft(), 0u);
    EXPECT_EQ(mpu.readByte(), -1);
    std::vector<Bytes> steps = stepsOf(midi.bytes());
    EXPECT_EQ(steps.size(), 2u);  // nothing echoed between the steps
}

}  // namespace
}  // namespace kv
