#include "host/sound/synth_midi_device.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/clock.h"
#include "sound/wav_reading.h"
#include "support/memory_midi_device.h"
#include "support/test_program.h"

namespace kv {
namespace {

using testing::findOnsets;
using testing::readWav;
using testing::WavSamples;

double rms(const WavSamples& wav, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, wav.frames());
    for (size_t f = from; f < to; ++f) sum += double(wav.level(f)) * wav.level(f);
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

void sleepUntil(Nanos t) {
    timespec ts{static_cast<time_t>(t / kSecond), static_cast<long>(t % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

void sendAll(MidiDevice& device, const std::vector<uint8_t>& bytes,
             std::optional<Nanos> due = std::nullopt) {
    EXPECT_TRUE(sendFramed(device, bytes, due));
}

// The bytes of one played step on channel 10: all notes off, the note-on status, a pair for
// each hit, the closing pair.
std::vector<uint8_t> stepBytes(const std::vector<std::pair<uint8_t, uint8_t>>& hits) {
    std::vector<uint8_t> bytes = {0xB9, 0x7B, 0x00, 0x99};
    for (auto [key, velocity] : hits) {
        bytes.push_back(key);
        bytes.push_back(velocity);
    }
    bytes.push_back(34);
    bytes.push_back(0);
    return bytes;
}

std::string tempPath(const char* name) {
    return ::testing::TempDir() + "kolvane_" + std::to_string(getpid()) + "_" + name;
}

TEST(SoundFont, GivenThenEnvironmentThenInstalled) {
    EXPECT_EQ(findSoundFont("/x/given.sf2", "/x/env.sf2"), "/x/given.sf2");
    EXPECT_EQ(findSoundFont("", "/x/env.sf2"), "/x/env.sf2");
    std::string installed = findSoundFont("", "");
    EXPECT_FALSE(installed.empty()) << "no General MIDI sound font installed";
    EXPECT_EQ(findSoundFont("", nullptr), installed);
}

TEST(SynthMidiDevice, AFontThatCannotBeReadIsAClearFailure) {
    std::string wav = tempPath("unused.wav");
    SynthMidiDevice device(wav, "/nonexistent/kit.sf2");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_NE(error.find("/nonexistent/kit.sf2"), std::string::npos) << error;
    EXPECT_FALSE(sendFramed(device, {0x99, 0x24, 0x64}));
    EXPECT_NE(access(wav.c_str(), F_OK), 0) << "nothing written when the font fails";

    std::string notAFont = tempPath("not_a_font.sf2");
    std::ofstream(notAFont) << "not a sound font";
    SynthMidiDevice bad(wav, notAFont);
    // The sound font loaders' own complaints go into the reason, not onto the terminal.
    const std::string said = tempPath("stderr.txt");
    {
        StandardOutputInFile errors(said.c_str(), stderr);
        EXPECT_FALSE(bad.open(error));
    }
    EXPECT_NE(error.find("cannot load sound font"), std::string::npos) << error;
    std::ifstream saidIn(said);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saidIn), {}), "");
    unlink(said.c_str());
    unlink(notAFont.c_str());
}

TEST(SynthMidiDevice, AWavFileThatCannotBeWrittenIsAClearFailure) {
    SynthMidiDevice device("/nonexistent/folder/out.wav", "");
    std::string error;
    EXPECT_FALSE(device.open(error));
    EXPECT_NE(error.find("cannot write /nonexistent/folder/out.wav"), std::string::npos) << error;
}

// A pattern played in real time into a WAV file, each step's bytes sent up to 4 ms late but
// stamped with the step's due time, as playback does: every hit starts a fixed latency after its
// step, within 64 frames (the steps, 1500 frames apart, fall between the 64-frame blocks);
// nothing sounds where the pattern has no hit, and a percussion note followed at once by its
// note-off, then by the all-notes-off of the following steps, rings on.
TEST(SynthMidiDevice, WritesAPatternToAWavFileOnTheGrid) {
    const std::string path = tempPath("pattern.wav");
    SynthMidiDevice device(path, KOLVANE_TEST_SOUNDFONT);
    std::string error;
    ASSERT_TRUE(device.open(error)) << error;
    EXPECT_EQ(device.describe(), "synth:" + path);
    EXPECT_EQ(device.audioDriver(), "file");

    // 120 beats a minute, every 1/64 step played: 31.25 ms a step. Claves (75) and a wood block
    // (76): short sounds that leave silence between the hits.
    const Nanos step = 31'250'000;
    const int steps = 96;
    std::vector<std::vector<std::pair<uint8_t, uint8_t>>> pattern(64);
    pattern[0] = {{75, 110}};
    pattern[8] = {{75, 110}};
    pattern[12] = {{75, 90}};
    pattern[24] = {{75, 110}};
    pattern[40] = {{75, 110}, {76, 110}};
    pattern[52] = {{76, 100}};
    pattern[56] = {{75, 127}};

    MonotonicClock clock;
    const Nanos start = clock.now() + 300 * kMillisecond;
    std::vector<Nanos> hitTimes, emptySteps;
    for (int k = 0; k < steps; ++k) {
        Nanos due = start + k * step;
        sleepUntil(due + (k * 7919 % 4000) * 1000);  // late by 0 to 4 ms
        const auto& hits = pattern[k % 64];
        sendAll(device, stepBytes(hits), due);
        (hits.empty() ? emptySteps : hitTimes).push_back(due);
    }
    // The audition, unstamped: note-on, note-off at once, then empty steps.
    const Nanos audition = start + (steps + 16) * step;
    sleepUntil(audition);
    Nanos auditionSent = clock.now();
    sendAll(device, {0x99, 72, 100, 0x99, 72, 0});
    for (int k = 1; k <= 8; ++k) {
        sleepUntil(audition + k * step);
        sendAll(device, stepBytes({}));
    }
    sleepUntil(audition + 700 * kMillisecond);
    device.close();

    WavSamples wav;
    ASSERT_TRUE(readWav(path, wav, error)) << error;
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.rate, 48000);
    const double perNano = wav.rate / 1e9;
    std::vector<size_t> onsets = findOnsets(wav, 0.03f, wav.rate / 20);
    ASSERT_EQ(onsets.size(), hitTimes.size() + 1)
        << "one onset per step with hits, and the audition";

    // The file's time line is the steps' plus a constant latency: measure it on the median.
    std::vector<double> offsets;
    for (size_t i = 0; i < hitTimes.size(); ++i)
        offsets.push_back(double(onsets[i]) - double(hitTimes[i] - hitTimes[0]) * perNano);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double latency = sorted[sorted.size() / 2];
    std::printf("[ measure  ] %zu onsets: spread %.0f frames around their steps\n", offsets.size(),
                sorted.back() - sorted.front());
    EXPECT_LE(sorted.back() - sorted.front(), 64.0) << "onsets in frames, less the latency";

    // Silence before the first hit and in every empty step 120 ms or more after a hit.
    auto frameOf = [&](Nanos t) {
        return static_cast<size_t>(double(t - hitTimes[0]) * perNano + latency);
    };
    EXPECT_LE(wav.peak(0, onsets[0] - wav.rate / 200), 1e-4f);
    for (Nanos t : emptySteps) {
        Nanos since = t - *std::prev(std::upper_bound(hitTimes.begin(), hitTimes.end(), t));
        if (since < 120 * kMillisecond) continue;
        // (The next attack may begin a little early.)
        float loudest = wav.peak(frameOf(t), frameOf(t + step - 3 * kMillisecond));
        EXPECT_LT(loudest, 0.02f) << "sound in an empty step " << (t - hitTimes[0]) / 1e6
                                  << " ms in";
    }

    // The audition's long whistle keeps sounding well after its note-off. (It rises more slowly
    // than the claves, so it crosses the threshold a little later.)
    size_t auditionFrame = onsets.back();
    EXPECT_NEAR((double(auditionFrame) - latency) / perNano - double(auditionSent - hitTimes[0]), 0,
                10e6);
    double ringing = rms(wav, auditionFrame + wav.rate / 10, auditionFrame + wav.rate * 4 / 10);
    EXPECT_GT(ringing, 0.015) << "a percussion note was cut short by its note-off";
    unlink(path.c_str());
}

}  // namespace
}  // namespace kv
