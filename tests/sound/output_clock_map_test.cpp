// The map from the monotonic clock to the audio output's frames, fed periods as an output asks
// for them: steadily, in bursts, and across a drop-out.
#include "host/sound/output_clock_map.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv {
namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr int kLatency = 768;

// An output whose periods begin on its own time line: period k at `offset` frames after the
// moment its frames are due, with `jitter` frames more or less.
struct PlayedOutput {
    OutputClockMap map;
    int64_t frame = 0;
    Nanos start = 1'000 * kMillisecond;

    PlayedOutput() { map.reset(kRate, kLatency, true); }
    /// Nanoseconds of a frame count on the program's clock.
    static Nanos nanosOf(double frames) { return static_cast<Nanos>(frames * 1e9 / kRate); }
    void period(double late) {
        map.periodBegins(frame, kPeriod, start + nanosOf(static_cast<double>(frame) + late));
        frame += kPeriod;
    }
    /// How far from `late` frames after its due frame a message stamped now lands.
    double errorOfAMessage(double late) const {
        const Nanos now = start + nanosOf(static_cast<double>(frame) + late);
        return static_cast<double>(map.frameOf(now) - map.latencyFrames() - frame);
    }
};

// The asks' jitter (alternate periods early and late, and bursts of four at once) averages out:
// the map stays put and never jumps.
TEST(OutputClockMap, TheJitterOfTheAsksDoesNotMoveIt) {
    struct Case {
        const char* name;
        double (*late)(int k);
    } cases[] = {
        {"steady", [](int) { return 0.0; }},
        {"early and late by 90 frames", [](int k) { return k % 2 ? 90.0 : -90.0; }},
        {"bursts of four periods", [](int k) { return -static_cast<double>(k % 4) * kPeriod; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayedOutput output;
        for (int k = 0; k < 2000; ++k) output.period(c.late(k));
        EXPECT_EQ(output.map.shifts(), 0);
        EXPECT_NEAR(output.errorOfAMessage(c.late(2000)), -c.late(2000), 2 * kPeriod);
    }
}

// After a drop-out shorter than a jump (60 ms: the output played everything after it 2,880
// frames later), the map is back on the output within a few periods, not seconds.
TEST(OutputClockMap, ADropOutIsTakenWithinAFewPeriods) {
    PlayedOutput output;
    for (int k = 0; k < 400; ++k) output.period(k % 2 ? 40.0 : -40.0);
    const double dropOut = 0.060 * kRate;
    int periods = 0;
    while (std::fabs(output.errorOfAMessage(dropOut)) > OutputClockMap::kBlockFrames &&
           periods < 1000) {
        output.period(dropOut + (periods % 2 ? 40.0 : -40.0));
        ++periods;
    }
    EXPECT_LE(periods, OutputClockMap::kShiftPeriods + 1) << "periods until the notes are on time";
    EXPECT_EQ(output.map.shifts(), 1);
    EXPECT_EQ(output.map.latencyFrames(), kLatency) << "the latency stays";
}

}  // namespace
}  // namespace kv
