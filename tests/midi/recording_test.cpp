#include "midi/recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "midi/midi_fixture.h"

namespace kv {
namespace {

constexpr Nanos kCountIn = 2 * kSecond;  // four beats at 120 BPM
constexpr Nanos ms = kMillisecond;

struct Arrival {
    Nanos at;  // after the count-in, when step 0 starts
    Bytes bytes;
};

struct Hit {
    int row, step;
    uint8_t velocity;
};

struct RecordingTest : MidiFixture {
    RecordingTest() {
        bringUp();
        setKey(0, 36);
        setKey(1, 38);
        setKey(5, 35);
        setKey(6, 97);
        document.introKey = 37;
        document.quantization = 4;
        console.setWindow(2, 3, 65, 25);
        console.gotoXY(1, 13);
    }

    /// Records the arrivals and stops with a key at a time after the count-in.
    void record(const std::vector<Arrival>& input, Nanos stopAt) {
        // Start on a tick, so that the count-in lasts exactly four beats of wall time.
        if (tempo.timeOfTick(tempo.readTicks()) != clock.now())
            clock.setNow(tempo.timeOfTick(tempo.readTicks() + 1));
        Nanos start = clock.now();
        for (const Arrival& a : input) midi.inject(a.bytes, start + kCountIn + a.at);
        // Script delays count from the previous key's arrival.
        Nanos keyAt = start + kCountIn + stopAt;
        terminal.type(makeKey(scan::Escape, 27), keyAt - lastKey_);
        lastKey_ = keyAt;
        recordUntilKey(console, transport);
        terminal.discardTypedAhead();  // what the command loop's next key read does
    }

    /// A fresh pattern and output for the next case.
    void nextCase() {
        std::memset(document.patterns, 0, sizeof document.patterns);
        std::memset(before, 0, sizeof before);
        midi.clearSent();
        console.gotoXY(1, 13);
    }

    /// What was passed through after each step's output, the count-in taken off the front.
    std::vector<Bytes> passedAfterSteps(size_t countInBytes = 24) {
        Bytes all = midi.bytes();
        std::vector<Bytes> gaps;
        for (size_t i = countInBytes; i < all.size();) {
            if (all[i] == 0xB9) {
                EXPECT_EQ(Bytes(all.begin() + i, all.begin() + i + 4),
                          (Bytes{0xB9, 0x7B, 0x00, 0x99}));
                i += 4;
                while (!(all[i] == 0 && all[i + 1] == 0)) i += 2;
                i += 2;
                gaps.emplace_back();
                continue;
            }
            EXPECT_FALSE(gaps.empty()) << "passed bytes before the first step";
            if (gaps.empty()) gaps.emplace_back();
            gaps.back().push_back(all[i++]);
        }
        return gaps;
    }

    Bytes passed() {
        Bytes out;
        for (const Bytes& gap : passedAfterSteps()) out.insert(out.end(), gap.begin(), gap.end());
        return out;
    }

    /// Every cell but the expected ones is as it was before.
    void expectCells(const std::vector<Hit>& hits, const char* name) {
        uint8_t expected[kRows][kSteps];
        std::memcpy(expected, before, sizeof expected);
        for (const Hit& h : hits) expected[h.row][h.step] = h.velocity;
        for (int r = 0; r < kRows; ++r)
            for (int s = 0; s < kSteps; ++s)
                EXPECT_EQ(document.patterns[0][r][s], expected[r][s])
                    << name << ": row " << r << " step " << s;
    }

    void preset(int row, int step, uint8_t velocity) {
        document.patterns[0][row][step] = velocity;
        before[row][step] = velocity;
    }

    uint8_t before[kRows][kSteps]{};
    Nanos lastKey_ = 0;
};

struct Case {
    const char* name;
    int16_t quantization;
    std::vector<Hit> preset;
    std::vector<Arrival> input;
    std::vector<Hit> stored;
    Bytes passed;
};

const Case kCases[] = {
    {"first tick of a step",
     4,
     {},
     {{125 * ms, {0x99, 0x24, 0x64}}},
     {{0, 4, 100}},
     {0x99, 0x24, 0x64}},
    {"last tick of a step",
     4,
     {},
     {{249 * ms, {0x99, 0x24, 0x64}}},
     {{0, 4, 100}},
     {0x99, 0x24, 0x64}},
    {"keys 35 and 97",
     4,
     {},
     {{10 * ms, {0x99, 35, 0x50, 97, 0x51}}},
     {{5, 0, 0x50}, {6, 0, 0x51}},
     {0x99, 35, 0x50, 97, 0x51}},
    {"running status",
     4,
     {},
     {{10 * ms, {0x99, 0x24, 0x64, 0x26, 0x65}}},
     {{0, 0, 100}, {1, 0, 101}},
     {0x99, 0x24, 0x64, 0x26, 0x65}},
    {"note-off changes nothing",
     4,
     {{0, 0, 77}},
     {{10 * ms, {0x89, 0x24, 0x40}}},
     {},
     {0x89, 0x24, 0x40}},
    {"velocity 0 clears",
     4,
     {{0, 0, 77}},
     {{10 * ms, {0x99, 0x24, 0x00}}},
     {{0, 0, 0}},
     {0x99, 0x24, 0x00}},
    {"another channel under running status",
     4,
     {},
     {{10 * ms, {0x99, 0x24, 0x64, 0x95, 0x26, 0x50, 0x26, 0x51}}},
     {{0, 0, 100}},
     {0x99, 0x24, 0x64, 0x95, 0x26, 0x50, 0x26, 0x51}},
    {"clock and active sensing inside a message",
     4,
     {},
     {{10 * ms, {0x99, 0xF8, 0x24, 0xFE, 0x64, 0x26, 0xFF, 0x65}}},
     {{0, 0, 100}, {1, 0, 101}},
     {0x99, 0x24, 0x64, 0x26, 0x65}},
    {"quantization 2", 2, {}, {{300 * ms, {0x99, 0x24, 0x64}}}, {{0, 8, 100}}, {0x99, 0x24, 0x64}},
    // A new status starts a new message: the pairs stay aligned after an interrupted one.
    {"an interrupted note-on does not shift the pairs",
     4,
     {},
     {{10 * ms, {0x99, 0x24, 0x99, 0x26, 0x50, 0x24, 0x51}}},
     {{1, 0, 0x50}, {0, 0, 0x51}},
     {0x99, 0x26, 0x50, 0x24, 0x51}},
    {"unmapped and out-of-range keys pass but are not stored",
     4,
     {},
     {{10 * ms, {0x99, 40, 0x50, 34, 0x50, 98, 0x50}}},
     {},
     {0x99, 40, 0x50, 34, 0x50, 98, 0x50}},
    // The note flag starts cleared: data before any status is no note.
    {"data before any status", 4, {}, {{10 * ms, {0x24, 0x64, 0x26}}}, {}, {}},
    {"control change ends the note data",
     4,
     {},
     {{10 * ms, {0x99, 0x24, 0x64, 0xB9, 0x07, 0x64, 0x26, 0x50}}},
     {{0, 0, 100}},
     {0x99, 0x24, 0x64}},
    {"program change, pitch bend, system exclusive",
     4,
     {},
     {{10 * ms,
       {0x99, 0xC9, 0x26, 0x50, 0xE9, 0x00, 0x40, 0xF0, 0x7E, 0x26, 0x50, 0xF7, 0x26, 0x50}}},
     {},
     {}},
    {"note-on again after other messages",
     4,
     {},
     {{10 * ms, {0xB9, 0x07, 0x64, 0x99, 0x26, 0x50}}},
     {{1, 0, 0x50}},
     {0x99, 0x26, 0x50}},
};

TEST_F(RecordingTest, StoresTheChannelsNoteOnsAtTheSoundingStep) {
    for (const Case& c : kCases) {
        nextCase();
        document.quantization = c.quantization;
        for (const Hit& h : c.preset) preset(h.row, h.step, h.velocity);
        record(c.input, 600 * ms);
        expectCells(c.stored, c.name);
        EXPECT_EQ(passed(), c.passed) << c.name;
        EXPECT_EQ(mpu.receiveCallback(), &MpuPort::ignoreByte) << c.name;
        EXPECT_EQ(mpu.readByte(), -1) << c.name;
        EXPECT_FALSE(mpu.uartMode()) << c.name;
    }
}

// A device that stamps its input hands a note over after the next step has begun: the note is
// the step's that sounded when it arrived. Unstamped, it is the step's that sounds when it is
// read. A note during the count-in is the first step's either way.
TEST_F(RecordingTest, AStampedNoteIsStoredAtTheStepThatSoundedWhenItArrived) {
    const Nanos step = 125 * ms;  // 1/16 at 120 BPM
    struct Case {
        const char* name;
        bool stamped;
        Nanos arrived, read;  // after the count-in
        int storedAt;
    };
    for (const Case& c : {Case{"stamped, read late", true, 2 * step - 2 * ms, 2 * step + 4 * ms, 4},
                          Case{"unstamped, read late", false, 0, 2 * step + 4 * ms, 8},
                          Case{"stamped, read in time", true, step + 3 * ms, step + 4 * ms, 4},
                          Case{"stamped in the count-in", true, -3 * ms, 2 * ms, 0}}) {
        nextCase();
        if (tempo.timeOfTick(tempo.readTicks()) != clock.now())
            clock.setNow(tempo.timeOfTick(tempo.readTicks() + 1));
        const Nanos start = clock.now() + kCountIn;
        if (c.stamped)
            midi.injectStamped({0x99, 36, 100}, start + c.read, start + c.arrived);
        else
            midi.inject({0x99, 36, 100}, start + c.read);
        record({}, 600 * ms);
        expectCells({Hit{0, c.storedAt, 100}}, c.name);
    }
}

TEST_F(RecordingTest, CountInThenStepsWithClosingKeyZero) {
    record({}, 10 * ms);
    const uint8_t click[] = {0x89, 0x25, 0x00, 0x99, 0x25, 0x3C};
    Bytes expected;
    for (int beat = 0; beat < 4; ++beat)
        for (uint8_t b : click) expected.push_back(b);
    for (uint8_t b : stepBytes({}, 0)) expected.push_back(b);
    EXPECT_EQ(midi.bytes(), expected);
    const auto& sent = midi.sent();
    for (int beat = 0; beat < 4; ++beat) EXPECT_EQ(sent[beat * 6].time, beat * 500 * ms);
    EXPECT_EQ(sent[24].time, kCountIn);
}

TEST_F(RecordingTest, CountInKeyTheWireCannotCarryKeepsItsTime) {
    document.introKey = 200;
    record({}, 10 * ms);
    EXPECT_EQ(midi.bytes(), stepBytes({}, 0));
    EXPECT_EQ(midi.sent()[0].time, kCountIn);
}

TEST_F(RecordingTest, RecordedHitsSoundWhenThePatternComesBack) {
    document.quantization = 16;
    // A bar at quantization 16 is 64 steps of 2 ticks: 2 s. Stop just after step 3 of bar two.
    record({{3 * 2 * kTick + 1, {0x99, 0x26, 0x70}}}, 2 * kSecond + 3 * 2 * kTick + 1);
    EXPECT_EQ(document.patterns[0][1][3], 0x70);
    Bytes all = midi.bytes();
    Bytes tail(all.end() - 8, all.end());
    EXPECT_EQ(tail, stepBytes({{0x26, 0x70}}, 0));
    EXPECT_EQ(console.whereX(), 4) << "the cursor stands at the step sounding";
    EXPECT_EQ(console.whereY(), 13);
}

TEST_F(RecordingTest, PassedMessagesAreWholeAndCarryTheirStatusAfterStepOutput) {
    struct Split {
        const char* name;
        std::vector<Arrival> input;
        std::vector<Bytes> gaps;  // passed after step 0, step 4, step 8
    } cases[] = {
        {"a message split by a step is sent whole after it",
         {{120 * ms, {0x99, 0x24}}, {130 * ms, {0x64}}},
         {{}, {0x99, 0x24, 0x64}, {}}},
        {"running status after step output gets its status",
         {{10 * ms, {0x99, 0x24, 0x64}}, {130 * ms, {0x26, 0x65}}},
         {{0x99, 0x24, 0x64}, {0x99, 0x26, 0x65}, {}}},
        {"another channel's running status too",
         {{10 * ms, {0x95, 0x24, 0x64}}, {130 * ms, {0x26, 0x65}}, {131 * ms, {0x27, 0x66}}},
         {{0x95, 0x24, 0x64}, {0x95, 0x26, 0x65, 0x27, 0x66}, {}}},
        {"an incomplete message is dropped at the next status",
         {{10 * ms, {0x99, 0x24, 0x89, 0x26, 0x00}}},
         {{0x89, 0x26, 0x00}, {}, {}}},
    };
    for (const Split& c : cases) {
        nextCase();
        record(c.input, 300 * ms);
        EXPECT_EQ(passedAfterSteps(), c.gaps) << c.name;
    }
}

// On a cable that returns every byte (a through port), the count-in and the steps come back at
// once: none of it is stored or passed on, and what the player plays is stored and passed once.
TEST_F(RecordingTest, OnACableThatLoopsBackOnlyThePlayerIsStoredAndPassed) {
    setKey(2, 37);  // the count-in key has a row
    preset(0, 0, 100);
    preset(0, 4, 90);
    midi.loopBack(2 * ms);
    record({{10 * ms, {0x99, 0x26, 0x50}}}, 2 * kSecond);
    expectCells({{1, 0, 0x50}}, "looped");
    EXPECT_EQ(passed(), (Bytes{0x99, 0x26, 0x50}));
    // The count-in, 2 s of steps a quarter beat long (two with a hit), the passed note.
    EXPECT_EQ(midi.bytes().size(), 24u + 2 * 8 + 14 * 6 + 3);
}

}  // namespace
}  // namespace kv
