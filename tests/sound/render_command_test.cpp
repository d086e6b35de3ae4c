// kolvane render, run as the built program: the sound it writes, read back from the WAV file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "files/pattern_file.h"
#include "files/song_fixtures.h"
#include "sound/wav_reading.h"
#include "support/file_bytes.h"
#include "support/run_binary.h"
#include "support/temporary_folder.h"

namespace kv {
namespace {

using testing::readWav;
using testing::WavSamples;

// The font every figure here is measured with, named so that another installed font cannot
// change them (a larger General MIDI font comes first in the program's own search).
const std::string kFont = std::string(" --soundfont '") + KOLVANE_TEST_SOUNDFONT + "'";

constexpr int kClaves = 75;  // a short, sharp sound: silence between the hits
constexpr int kCrash = 49;   // a long one

// A song of isolated hits of one instrument (row 0) on the given steps of pattern 1.
SongDocument hitsSong(int tempo, std::initializer_list<int> steps, int key = kClaves) {
    SongDocument song = testing::freshDocument();
    song.tempo = static_cast<int16_t>(tempo);
    song.instruments[0].key = static_cast<int16_t>(key);
    for (int s : steps) song.patterns[0][0][s] = 110;
    song.songVector[0] = '1';
    return song;
}

// The frame of a grid step (64 to a bar, two ticks each) from the first: the first moment the
// tick count reaches its tick, to the nearest sample.
int64_t stepFrame(int64_t gridStep, int tempo, int rate) {
    const __int128 tick = 2 * gridStep;
    const __int128 nanos = (tick * 60'000'000'000 + 32 * tempo - 1) / (32 * tempo);
    return static_cast<int64_t>((nanos * rate + 500'000'000) / 1'000'000'000);
}

WavSamples render(const TemporaryFolder& folder, const std::string& args) {
    ProcessResult r = kolvane(folder, "render " + args + kFont);
    EXPECT_EQ(r.exitCode, 0) << args << ": " << r.err;
    WavSamples wav;
    std::string why;
    std::string out = args.substr(args.find(' ') + 1);
    out = out.substr(0, out.find(' '));
    EXPECT_TRUE(readWav(out, wav, why)) << out << ": " << why;
    return wav;
}

double dbfs(float level) {
    return 20 * std::log10(level);
}

// Tempos, rates and quantizations whose steps fall between the synthesizer's 64-frame blocks:
// the distance between the onsets of successive hits is the distance of their steps to the
// frame.
TEST(RenderCommand, EveryHitStartsOnTheFrameOfItsStep) {
    TemporaryFolder folder;
    struct Case {
        int tempo, rate, quantization;
    } cases[] = {{97, 48000, 16}, {133, 44100, 16}, {181, 48000, 4}, {61, 22050, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("tempo " + std::to_string(c.tempo) + ", " + std::to_string(c.rate) + " Hz");
        SongDocument song = hitsSong(c.tempo, {0, 20, 36, 52});
        song.songVector[1] = '1';
        ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
        WavSamples wav = render(folder, "song.kvp out.wav --rate " + std::to_string(c.rate) +
                                            " --quantization " + std::to_string(c.quantization));
        ASSERT_EQ(wav.rate, c.rate);
        ASSERT_EQ(wav.channels, 2);
        std::vector<size_t> onsets = testing::findOnsets(wav, 0.02f, wav.rate / 50);
        std::vector<int64_t> steps = {0, 20, 36, 52, 64, 84, 100, 116};
        ASSERT_EQ(onsets.size(), steps.size());
        // (The synthesizer's very first note of a key rises a little more slowly than the later
        // ones, so the distances are taken from the second hit on.)
        for (size_t i = 2; i < steps.size(); ++i)
            EXPECT_EQ(int64_t(onsets[i] - onsets[1]),
                      stepFrame(steps[i], c.tempo, c.rate) - stepFrame(steps[1], c.tempo, c.rate))
                << "hit " << i;
        EXPECT_LT(onsets[0], 64u) << "the first hit starts the file";
    }
}

// One pattern played four times, each hit a bar apart; after the last step a short sound rings
// out until it is below -90 dBFS, and a long one for at most 3 s.
TEST(RenderCommand, OnePatternLoopedThenTheTail) {
    TemporaryFolder folder;
    SongDocument song = hitsSong(150, {40});  // pattern 1: one hit late in the bar
    song.instruments[1].key = kClaves;
    song.patterns[1][1][0] = 120;  // pattern 2: one hit on the first step
    song.instruments[2].key = kCrash;
    song.patterns[2][2][60] = 127;  // pattern 3: a crash near its end
    ASSERT_EQ(writePatternFile(song, "song.kvp"), FileOutcome::Written);
    const int rate = 48000;
    const int64_t bar = stepFrame(64, 150, rate);

    WavSamples wav = render(folder, "song.kvp loops.wav --pattern 2 --loops 4");
    std::vector<size_t> onsets = testing::findOnsets(wav, 0.02f, rate / 50);
    ASSERT_EQ(onsets.size(), 4u);
    for (size_t i = 2; i < 4; ++i) EXPECT_EQ(int64_t(onsets[i] - onsets[1]), int64_t(i - 1) * bar);
    const int64_t end = stepFrame(4 * 64, 150, rate);
    EXPECT_GE(int64_t(wav.frames()), end);
    EXPECT_LT(int64_t(wav.frames()), end + rate / 2) << "a short sound's tail is short";
    EXPECT_LT(dbfs(wav.peak(wav.frames() - rate / 100)), -90.0) << "it ends below -90 dBFS";

    WavSamples crash = render(folder, "song.kvp crash.wav --pattern 3");
    EXPECT_EQ(int64_t(crash.frames()), bar + 3 * rate) << "the tail stops at 3 s";
    EXPECT_GT(dbfs(crash.peak(crash.frames() - rate / 100)), -90.0);
}

// Without options the bundled songs peak between -6 and -1 dBFS with the installed small font; with
// --normalize at -1 dBFS; --gain scales, --float keeps the same sound in 32-bit float.
TEST(RenderCommand, SoundLevelNormalizeGainAndFloat) {
    TemporaryFolder folder;
    const std::string data = KOLVANE_DATA_FOLDER;
    for (const char* name : {"rock", "funk", "bossa", "breaks"}) {
        SCOPED_TRACE(name);
        ProcessResult r =
            kolvane(folder, "render '" + data + "/" + name + ".kvp' plain.wav" + kFont);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        WavSamples wav;
        std::string why;
        ASSERT_TRUE(readWav("plain.wav", wav, why)) << why;
        EXPECT_GE(dbfs(wav.peak()), -6.0);
        EXPECT_LE(dbfs(wav.peak()), -1.0);
    }
    const std::string rock = "'" + data + "/rock.kvp'";
    WavSamples plain = render(folder, rock + " plain.wav");
    WavSamples normalized = render(folder, rock + " normalized.wav --normalize");
    EXPECT_NEAR(dbfs(normalized.peak()), -1.0, 0.01);
    WavSamples quieter = render(folder, rock + " quieter.wav --gain -6");
    EXPECT_NEAR(quieter.peak() / plain.peak(), std::pow(10.0, -6.0 / 20), 0.002);
    WavSamples floats = render(folder, rock + " float.wav --float");
    EXPECT_TRUE(floats.isFloat);
    ASSERT_EQ(floats.samples.size(), plain.samples.size());
    float most = 0;
    for (size_t i = 0; i < plain.samples.size(); ++i)
        most = std::max(most, std::fabs(floats.samples[i] - plain.samples[i]));
    EXPECT_LE(most, 0.6f / 32767) << "16-bit is the float sound rounded";

    // Too loud for 16 bits: clipped, and said so.
    ProcessResult loud = kolvane(folder, "render " + rock + " loud.wav --gain 20" + kFont);
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_NE(loud.err.find("clipped"), std::string::npos) << loud.err;
}

TEST(RenderCommand, ErrorsGoToStandardErrorWithTheirExitCodes) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(hitsSong(120, {0}), "song.kvp"), FileOutcome::Written);
    ASSERT_EQ(writePatternFile(testing::freshDocument(), "empty.kvp"), FileOutcome::Written);
    ASSERT_EQ(symlink("song.kvp", "link.wav"), 0);
    mkdir("folder", 0755);
    std::ofstream("notes.txt") << "not a sound\n";
    std::ifstream original("song.kvp", std::ios::binary);
    std::string songBytes((std::istreambuf_iterator<char>(original)), {});
    struct Case {
        const char* args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"render", 2, "needs a song file and an output file"},
        {"render song.kvp a.wav b.wav", 2, "needs a song file and an output file"},
        {"render song.kvp a.wav --rate 1000", 2, "--rate takes 8000 to 192000"},
        {"render song.kvp a.wav --gain loud", 2, "--gain takes -60 to 24"},
        {"render song.kvp a.wav --loops 3", 2, "--loops goes with --pattern"},
        {"render song.kvp a.wav --pattern 9", 2, "--pattern takes 1 to 8"},
        {"render song.kvp a.wav --normalize=yes", 2, "takes no value"},
        {"render song.kvp a.wav --tempo 90", 2, "unknown option --tempo"},
        {"render missing.kvp a.wav", 1, "cannot read missing.kvp: no such file"},
        {"render empty.kvp a.wav", 1, "empty.kvp: No song vector set up!"},
        {"render song.kvp folder/none/a.wav", 1, "cannot write folder/none/a.wav"},
        {"render song.kvp song.kvp", 1, "cannot write song.kvp: it is the file read"},
        {"render song.kvp link.wav", 1, "it is the same file as song.kvp"},
        {"render song.kvp link.wav --force", 1, "it is the same file as song.kvp"},
        {"render song.kvp folder", 1, "cannot write folder: it is a folder"},
        {"render song.kvp notes.txt", 1, "it is not a WAV file and would be lost (--force"},
        {"render song.kvp a.wav --soundfont /nowhere/kit.sf2", 1, "/nowhere/kit.sf2"},
    };
    for (const Case& c : cases) {
        ProcessResult r = kolvane(folder, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    std::ifstream after("song.kvp", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), songBytes);
    EXPECT_NE(access("a.wav", F_OK), 0) << "nothing written by a failed render";
    EXPECT_EQ(fileText("notes.txt"), "not a sound\n");
}

// The output rules export has: an existing WAV file is replaced, another file only with
// --force, and - writes the same file to standard output.
TEST(RenderCommand, ReplacesOnlyWavFilesAndWritesToStandardOutput) {
    TemporaryFolder folder;
    ASSERT_EQ(writePatternFile(hitsSong(120, {0, 32}), "song.kvp"), FileOutcome::Written);
    ASSERT_EQ(kolvane(folder, "render song.kvp song.wav").exitCode, 0);
    const std::string first = fileText("song.wav");
    ASSERT_GT(first.size(), 44u);
    ProcessResult again = kolvane(folder, "render song.kvp song.wav");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(fileText("song.wav"), first);

    ProcessResult piped = kolvane(folder, "render song.kvp -");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, first);

    std::ofstream("notes.txt") << "not a sound\n";
    ProcessResult forced = kolvane(folder, "render song.kvp notes.txt --force");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(fileText("notes.txt"), first);
}

}  // namespace
}  // namespace kv
