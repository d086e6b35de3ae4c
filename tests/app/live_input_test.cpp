// Pads played into the program while the music runs, on the manual clock: the output and the
// input are two in-memory cables (--midi with --midi-in). The test kv.cfg at 120 BPM and 1/16
// steps: a step is 125 ms, a bar 2 s; rows 0..9 are keys 36..45.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/pattern_file.h"
#include "support/test_program.h"

namespace kv {
namespace {

constexpr Nanos ms = kMillisecond;
constexpr Nanos kStep = 125 * ms;
constexpr Nanos kBar = 16 * kStep;
constexpr uint8_t kHit = 100, kProgrammed = 90;

struct LiveInput : TestProgram {
    LiveInput() : TestProgram(inMemory, inMemory) {
        SongDocument song = testConfigurationDocument();
        song.quantization = 4;
        EXPECT_TRUE(writeConfiguration(song));
        // Every row has a programmed hit at step 16, which a release must not erase unasked.
        for (int row = 0; row < 10; ++row) song.patterns[0][row][16] = kProgrammed;
        std::fill(std::begin(song.songVector), std::end(song.songVector), '0');
        song.songVector[0] = '1';
        song.songVector[1] = '2';
        EXPECT_EQ(writePatternFile(song, "pads.kvp"), FileOutcome::Written);
        type(" ");     // message 3: no start screen here
        type("fl\r");  // the song, loaded as a user would
    }

    /// The bytes sent on the output from a time on.
    std::vector<uint8_t> sentFrom(Nanos from) const {
        std::vector<uint8_t> out;
        for (const auto& s : sound->sent())
            if (s.time >= from) out.push_back(s.byte);
        return out;
    }
    /// The keys the step that began at a time sounded.
    std::vector<uint8_t> stepKeys(Nanos begun) const {
        const auto& sent = sound->sent();
        for (size_t i = 0; i + 3 < sent.size(); ++i) {
            if (sent[i].time != begun || sent[i].byte != 0xB9 || sent[i + 1].byte != 0x7B) continue;
            std::vector<uint8_t> keys;
            for (size_t k = i + 4; k + 1 < sent.size() && sent[k].byte != 34; k += 2)
                keys.push_back(sent[k].byte);
            return keys;
        }
        ADD_FAILURE() << "no step began at " << begun;
        return {};
    }
};

bool contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// A hit at a part of step 8 and its release, each on its own row (row r is key 36 + r).
enum class Release { ZeroSoon, OffSoon, ZeroHeld };
struct PadCase {
    const char* name;
    int percent;  // of step 8 at which the hit arrives
    Release release;
    uint8_t overdub[3];  // steps 8, 12 and 16 after an overdub
    uint8_t record[3];   // the same after the original's recording (R)
};
constexpr uint8_t P = kProgrammed, H = kHit;
const PadCase kPadCases[] = {
    // A release 30 ms after the hit, or held 150 ms (into the next step).
    {"6 %, velocity 0 soon", 6, Release::ZeroSoon, {H, 0, P}, {0, 0, P}},
    {"6 %, note-off soon", 6, Release::OffSoon, {H, 0, P}, {H, 0, P}},
    {"6 %, velocity 0 held", 6, Release::ZeroHeld, {H, 0, P}, {H, 0, P}},
    {"50 %, velocity 0 soon", 50, Release::ZeroSoon, {0, H, P}, {0, 0, P}},
    {"50 %, note-off soon", 50, Release::OffSoon, {0, H, P}, {H, 0, P}},
    {"50 %, velocity 0 held", 50, Release::ZeroHeld, {0, H, P}, {H, 0, P}},
    {"94 %, velocity 0 soon", 94, Release::ZeroSoon, {0, H, P}, {H, 0, P}},
    {"94 %, note-off soon", 94, Release::OffSoon, {0, H, P}, {H, 0, P}},
    {"94 %, velocity 0 held", 94, Release::ZeroHeld, {0, H, P}, {H, 0, 0}},
};

// Injects every case's hit and release, step 8 beginning at a time.
void playPads(MemoryMidiDevice& input, Nanos step8) {
    for (size_t i = 0; i < std::size(kPadCases); ++i) {
        const PadCase& c = kPadCases[i];
        const uint8_t key = static_cast<uint8_t>(36 + i);
        const Nanos hit = step8 + kStep * c.percent / 100;
        input.inject({0x99, key, kHit}, hit);
        if (c.release == Release::OffSoon)
            input.inject({0x89, key, 0x40}, hit + 30 * ms);
        else
            input.inject({0x99, key, 0}, hit + (c.release == Release::ZeroHeld ? 150 : 30) * ms);
    }
}

void expectPadCells(const SongDocument& song, bool overdub) {
    for (size_t i = 0; i < std::size(kPadCases); ++i) {
        const PadCase& c = kPadCases[i];
        const uint8_t* expected = overdub ? c.overdub : c.record;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(song.patterns[0][i][8 + 4 * k], expected[k])
                << (overdub ? "overdub, " : "R, ") << c.name << ": step " << 8 + 4 * k;
    }
}

// Overdub stores a hit at the nearest step and nothing for a release; a hit stored on the step
// still to come was heard through the pass-through, so it sounds from the next pass on.
TEST_F(LiveInput, OverdubStoresAtTheNearestStepAndNoRelease) {
    const Nanos start = typedUntil_ + ms;
    at(start, ' ');                                // the live loop: step 0 at `start`
    at(start + kStep / 2, 'r');                    // armed
    const Nanos step8 = start + kBar + 2 * kStep;  // in the second bar
    playPads(*input, step8);
    at(start + 3 * kBar + kStep / 2, ' ');
    end();

    expectPadCells(program.document, true);
    const std::vector<uint8_t> thisPass = stepKeys(step8 + kStep);
    const std::vector<uint8_t> nextPass = stepKeys(step8 + kStep + kBar);
    EXPECT_EQ(thisPass, std::vector<uint8_t>{}) << "heard twice";
    EXPECT_EQ(nextPass, (std::vector<uint8_t>{39, 40, 41, 42, 43, 44}));
    EXPECT_TRUE(contains(sentFrom(step8), {0x99, 36, kHit})) << "passed through";
}

// The original's R keeps its rules: the step that sounds, and a release of velocity 0 clears
// the cell it lands on.
TEST_F(LiveInput, TheOriginalsRecordingKeepsTheSoundingStepAndClearsOnARelease) {
    const Nanos start = typedUntil_ + ms;
    at(start, 'r');  // four beats of count-in, then step 0
    const Nanos step8 = start + 2 * kSecond + 2 * kStep;
    playPads(*input, step8);
    at(start + 2 * kSecond + kBar + kStep / 2, 'x');  // stops it
    end();
    expectPadCells(program.document, false);
}

// While the loop or the song plays, pads are heard without overdub: passed, never stored.
TEST_F(LiveInput, PadsArePassedThroughWhileLivePlayRunsUnarmed) {
    for (const char key : {' ', '\r'}) {
        const Nanos start = typedUntil_ + ms;
        at(start + 10 * ms, key);
        const Nanos played = start + 10 * ms + 3 * kStep + 20 * ms;
        input->inject({0x99, 38, 77, 0x89, 38, 0x40}, played);
        at(played + kStep, key);  // stops it
    }
    end();
    const std::vector<uint8_t> passed{0x99, 38, 77, 0x89, 38, 0x40};
    const std::vector<uint8_t> all = sound->bytes();
    const auto first = std::search(all.begin(), all.end(), passed.begin(), passed.end());
    ASSERT_NE(first, all.end()) << "passed during the loop";
    EXPECT_NE(std::search(first + 1, all.end(), passed.begin(), passed.end()), all.end())
        << "passed during the song";
    for (int s = 0; s < kSteps; ++s) EXPECT_NE(program.document.patterns[0][2][s], 77) << s;
}

// Behind 300 notes that the pass-through must send over a slow cable (0.3 s of wire), a pad hit
// keeps the step it was played at, in an overdub and in the original's recording.
TEST_F(LiveInput, AHitBehindABurstKeepsTheStepItArrivedAt) {
    sound->setWireTime(clock, 320 * 1000);  // 31250 baud
    std::vector<uint8_t> burst;
    for (int i = 0; i < 300; ++i) burst.insert(burst.end(), {0x99, 50, 64});  // no row: passed
    const Nanos start = typedUntil_ + ms;
    at(start, ' ');
    at(start + kStep / 2, 'r');
    Nanos step8 = start + kBar + 2 * kStep;
    input->inject(burst, step8 + 5 * ms);
    input->inject({0x99, 38, kHit}, step8 + 6 * ms);  // nearest: step 8
    at(start + 3 * kBar, ' ');
    const Nanos record = typedUntil_ + kSecond;
    at(record, 'r');
    step8 = record + 2 * kSecond + 2 * kStep;
    input->inject(burst, step8 + 5 * ms);
    input->inject({0x99, 39, kHit}, step8 + 100 * ms);  // sounding: step 8
    at(step8 + kBar, 'x');
    end();

    const SongDocument& song = program.document;
    EXPECT_EQ(song.patterns[0][2][8], kHit) << "overdub";
    EXPECT_EQ(song.patterns[0][3][8], kHit) << "R";
    for (int s = 9; s < 16; ++s) EXPECT_EQ(song.patterns[0][2][s] | song.patterns[0][3][s], 0);
    const std::vector<uint8_t> sent = sound->bytes();
    EXPECT_GE(std::count(sent.begin(), sent.end(), uint8_t{50}), 600)
        << "the burst was passed through";
}

}  // namespace
}  // namespace kv
