#include "host/synth_midi_device.h"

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
#include "support/test_program.h"

namespace kv {
namespace {

// The samples of a 16-bit PCM WAV file, read from its RIFF chunks.
struct WavSamples {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;  // interleaved

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    /// The loudest channel's magnitude at a frame.
    int level(size_t frame) const {
        int m = 0;
        for (int c = 0; c < channels; ++c)
            m = std::max(m, std::abs(int(samples[frame * channels + c])));
        return m;
    }
};

uint32_t le32(const std::string& d, size_t at) {
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}
uint16_t le16(const std::string& d, size_t at) {
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8;
}

bool readWav(const std::string& path, WavSamples& wav, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) {
        why = "not a RIFF WAVE file (" + std::to_string(d.size()) + " bytes)";
        return false;
    }
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= d.size();) {
        std::string id = d.substr(at, 4);
        size_t size = le32(d, at + 4);
        size_t body = at + 8;
        if (body + size > d.size()) size = d.size() - body;  // a data chunk cut short
        if (id == "fmt " && size >= 16) {
            if (le16(d, body) != 1 || le16(d, body + 14) != 16) {
                why = "not 16-bit PCM";
                return false;
            }
            wav.channels = le16(d, body + 2);
            wav.rate = static_cast<int>(le32(d, body + 4));
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            wav.samples.resize(size / 2);
            for (size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<int16_t>(le16(d, body + 2 * i));
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || wav.samples.empty()) {
        why = "no format or no samples";
        return false;
    }
    return true;
}

// Frames at which sound starts: the level rises above the threshold after at least `quiet` of
// silence.
std::vector<size_t> findOnsets(const WavSamples& wav, int threshold, size_t quiet) {
    std::vector<size_t> onsets;
    size_t still = quiet;
    for (size_t f = 0; f < wav.frames(); ++f) {
        if (wav.level(f) > threshold) {
            if (still >= quiet) onsets.push_back(f);
            still = 0;
        } else {
            ++still;
        }
    }
    return onsets;
}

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

void sendAll(MidiDevice& device, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) EXPECT_TRUE(device.sendByte(b));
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
    EXPECT_FALSE(device.sendByte(0x99));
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

// A pattern played in real time into a WAV file: every hit starts within 2 ms of the time its
// step was sent, nothing sounds where the pattern has no hit, and a percussion note followed at
// once by its note-off, then by the all-notes-off of the following steps, rings on.
TEST(SynthMidiDevice, WritesAPatternToAWavFileOnTheGrid) {
    const std::string path = tempPath("pattern.wav");
    SynthMidiDevice device(path, "");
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
    std::vector<Nanos> hitTimes, sentLate;
    std::vector<Nanos> emptySteps;
    for (int k = 0; k < steps; ++k) {
        Nanos due = start + k * step;
        sleepUntil(due);
        Nanos sent = clock.now();
        const auto& hits = pattern[k % 64];
        sendAll(device, stepBytes(hits));
        sentLate.push_back(sent - due);
        (hits.empty() ? emptySteps : hitTimes).push_back(sent);
    }
    // The audition: note-on, note-off at once, then empty steps with their all-notes-off.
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
    std::vector<size_t> onsets = findOnsets(wav, 300, wav.rate / 20);
    ASSERT_EQ(onsets.size(), hitTimes.size() + 1)
        << "one onset per step with hits, and the audition";

    // The file's time line is the send times' plus a constant latency: measure it on the median.
    std::vector<double> offsets;
    for (size_t i = 0; i < hitTimes.size(); ++i)
        offsets.push_back(onsets[i] / perNano - double(hitTimes[i] - hitTimes[0]));
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double latency = sorted[sorted.size() / 2];
    double maxError = 0, sumError = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        double error = std::abs(offsets[i] - latency) / 1e6;
        EXPECT_LE(error, 2.0) << "hit " << i;
        maxError = std::max(maxError, error);
        sumError += error;
    }
    Nanos maxLate = *std::max_element(sentLate.begin(), sentLate.end());
    std::printf(
        "[ measure  ] %zu onsets: max %.3f ms, mean %.3f ms from their steps; "
        "sends at most %.3f ms after the grid\n",
        offsets.size(), maxError, sumError / offsets.size(), maxLate / 1e6);

    // Silence before the first hit and in every empty step 120 ms or more after a hit.
    auto frameOf = [&](Nanos t) {
        return static_cast<size_t>((double(t - hitTimes[0]) + latency) * perNano);
    };
    // (The synthesizer dithers: digital silence is a level of one or two.)
    int before = 0;
    for (size_t f = 0; f + wav.rate / 200 < onsets[0]; ++f) before = std::max(before, wav.level(f));
    EXPECT_LE(before, 4);
    for (Nanos t : emptySteps) {
        Nanos since = t - *std::prev(std::upper_bound(hitTimes.begin(), hitTimes.end(), t));
        if (since < 120 * kMillisecond) continue;
        size_t from = frameOf(t);
        size_t to = frameOf(t + step - 3 * kMillisecond);  // the next attack may begin early
        int loudest = 0;
        for (size_t f = from; f < to && f < wav.frames(); ++f)
            loudest = std::max(loudest, wav.level(f));
        EXPECT_LT(loudest, 200) << "sound in an empty step " << (t - hitTimes[0]) / 1e6 << " ms in";
    }

    // The audition's long whistle keeps sounding well after its note-off. (It rises more slowly
    // than the claves, so it crosses the threshold a little later.)
    size_t auditionFrame = onsets.back();
    EXPECT_NEAR(auditionFrame / perNano - double(auditionSent - hitTimes[0]), latency, 10e6);
    double ringing = rms(wav, auditionFrame + wav.rate / 10, auditionFrame + wav.rate * 4 / 10);
    EXPECT_GT(ringing, 150.0) << "a percussion note was cut short by its note-off";
    unlink(path.c_str());
}

}  // namespace
}  // namespace kv
