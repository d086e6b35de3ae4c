/*
 * Bounces a song, or one pattern repeated, to a WAV file without playing it in real time. The
 * options are checked and the song is loaded, then a first walk over its steps collects the frames
 * where notes start and the total length. With the length known, a file that would be too large is
 * refused before any output is prepared. One or two render passes then feed the same walk to a
 * fresh synthesizer, and the output is finished as kept or failed. Mistakes in the arguments
 * return kExitUsage, later failures kExitFatal.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/option_parser.h"
#include "app/program.h"
#include "app/subcommands.h"
#include "files/output_target.h"
#include "host/progress_line.h"
#include "host/sound/offline_synth.h"
#include "host/sound/sound_font.h"
#include "host/sound/wav_file_writer.h"
#include "host/stop_on_signal.h"
#include "midi/song_walk.h"

namespace kv {

namespace {

// The ranges and defaults in this text are written by hand. They have to follow the checks in
// parseOptions, the defaults in RenderOptions and the tail and peak constants below.
constexpr const char* kRenderUsage =
    "Usage: kolvane render SONG.kvp OUT.wav [--soundfont SF2] [--rate HZ]\n"
    "                      [--quantization 2|4|8|16] [--channel 1..16] [--gain DB]\n"
    "                      [--normalize] [--pattern 1..8 [--loops K]] [--float]\n"
    "                      [--force]\n"
    "\n"
    "Bounces the song of a pattern file to a stereo WAV file through the built-in\n"
    "synthesizer, offline and as fast as the machine renders: every note starts on\n"
    "the sample of its step, and after the last step the sound rings out until it\n"
    "has died away (at most 3 s). Quantization and channel come from the options,\n"
    "else from ./kv.cfg, else 16 and 10. OUT.wav - writes to standard output. An\n"
    "existing OUT.wav is replaced when it is a WAV file; it is never the song itself.\n"
    "\n"
    "  --soundfont SF2    the sound font (also KOLVANE_SOUNDFONT; by default the\n"
    "                     best General MIDI sound font installed)\n"
    "  --rate HZ          samples a second, 8000..192000 (48000)\n"
    "  --quantization N   2 = 1/8, 4 = 1/16, 8 = 1/32, 16 = 1/64 note\n"
    "  --channel N        the MIDI channel of every note, 1..16 (10 is the drum kit)\n"
    "  --gain DB          louder or softer than the synthesizer's own level, -60..24\n"
    "  --normalize        scale the whole render so that its peak is at -1 dBFS\n"
    "  --pattern N        render pattern N instead of the song ...\n"
    "  --loops K          ... K times over, 1..10000 (1)\n"
    "  --float            32-bit float samples instead of 16-bit PCM\n"
    "  --force            replace an OUT.wav that is not a WAV file\n"
    "  --help             show this text\n";

// The most frames asked of the synthesizer at once; it sizes the shared buffer, so a tail chunk
// must fit in it too.
constexpr int kChunkFrames = 4096;
constexpr double kTailFloorDb = -90.0;
constexpr double kNormalizedPeakDb = -1.0;
constexpr int kMaxTailSeconds = 3;

int usageError(const std::string& message) {
    std::fprintf(stderr, "kolvane render: %s\nTry 'kolvane render --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "kolvane render: %s\n", message.c_str());
    return kExitFatal;
}

// Turns decibels into an amplitude factor: 20 dB is 10, -1 dB about 0.891, -90 dB about 0.0000316.
double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

struct RenderOptions {
    std::vector<std::string> names;
    std::string soundFont;
    int rate = 48000;
    // Zero means not given, here and for the channel: the song's own setting then stands.
    int quantization = 0;
    int channel = 0;
    double gainDb = 0;
    bool normalize = false;
    int pattern = 0;  // 1..8; 0: the song
    int loops = 0;    // 0: not given
    bool floatSamples = false;
    bool force = false;
    bool help = false;
};

// The options, or the usage error's message.
std::string parseOptions(const std::vector<std::string>& args, RenderOptions& o) {
    SubcommandArguments a;
    const std::string problem = splitArguments(
        args, {"--force", "--normalize", "--float"},
        {"--soundfont", "--rate", "--quantization", "--channel", "--gain", "--pattern", "--loops"},
        a);
    // Help returns before the values are checked, so "--rate 5 --help" shows the help instead of
    // refusing the rate.
    o.help = a.help;
    if (!problem.empty() || o.help) return problem;
    o.names = a.names;
    o.force = a.has("--force");
    o.normalize = a.has("--normalize");
    o.floatSamples = a.has("--float");
    // The values come in the order given, so the last of a repeated option wins, but each one must
    // be valid.
    for (const auto& [option, value] : a.values) {
        if (option == "--soundfont") {
            // "--soundfont=" arrives here as an empty value, because the table does not refuse
            // one.
            if (value.empty()) return "--soundfont needs a sound font file";
            o.soundFont = value;
        } else if (option == "--rate") {
            if (!parseNumber(value, 8000, 192000, o.rate))
                return "--rate takes 8000 to 192000, not '" + value + "'";
        } else if (option == "--quantization") {
            int q = 0;
            // The range alone would let 3 or 12 through; the second test leaves the four allowed
            // values.
            if (!parseNumber(value, 2, 16, q) || (q != 2 && q != 4 && q != 8 && q != 16))
                return "--quantization takes 2, 4, 8 or 16, not '" + value + "'";
            o.quantization = q;
        } else if (option == "--channel") {
            if (!parseNumber(value, 1, 16, o.channel))
                return "--channel takes 1 to 16, not '" + value + "'";
        } else if (option == "--gain") {
            if (!parseDecimal(value, -60, 24, o.gainDb))
                return "--gain takes -60 to 24 (dB, a decimal number), not '" + value + "'";
        } else if (option == "--pattern") {
            if (!parseNumber(value, 1, kPatterns, o.pattern))
                return "--pattern takes 1 to 8, not '" + value + "'";
        } else if (!parseNumber(value, 1, 10000, o.loops)) {
            // This last branch takes whatever name is left, which is only --loops. A valued option
            // added to the list above needs its own branch before it.
            return "--loops takes 1 to 10000, not '" + value + "'";
        }
    }
    // Tested after the loop, so --loops may come before --pattern.
    if (o.loops && !o.pattern) return "--loops goes with --pattern";
    if (o.names.size() != 2) return "render needs a song file and an output file";
    return {};
}

}  // namespace

int renderCommand(const std::vector<std::string>& args) {
    RenderOptions o;
    std::string problem = parseOptions(args, o);
    if (o.help) {
        std::fputs(kRenderUsage, stdout);
        return kExitQuit;
    }
    if (!problem.empty()) return usageError(problem);
    const std::string& songPath = o.names[0];
    const std::string& outPath = o.names[1];

    SongDocument song;
    std::string error;
    if (!loadSongFile(songPath, song, error)) return failure(error);
    // The options replace the loaded settings before correctSettings runs, so both sources go
    // through the same correction.
    if (o.quantization) song.quantization = static_cast<int16_t>(o.quantization);
    if (o.channel) song.channel = static_cast<int16_t>(o.channel);
    song.correctSettings();
    // Only a render of the whole song needs a first entry in the song vector; with --pattern it is
    // not looked at.
    if (!o.pattern && songEntryPattern(song.songVector[0]) < 0)
        return failure(songPath + ": No song vector set up!");
    // The sample of a moment of the walk, to the nearest.
    auto frameAt = [&](Nanos time) {
        // Half a second's worth is added before the division, which rounds to the nearest frame:
        // at 48000 Hz, 10.43 ms is 500.64 and gives 501. Each frame comes from the absolute time,
        // so rounding errors do not add up. The product is 128 bits wide because a long time
        // multiplied by the rate could overflow 64.
        return static_cast<int64_t>((static_cast<__int128>(time) * o.rate + kSecond / 2) / kSecond);
    };
    OfflineSynth::Settings settings;
    // The frames of the steps that start notes, from a first walk: the synthesizer needs lanes
    // only for where they fall in its blocks. The walk also gives the song's length.
    int64_t songFrames = 0;
    {
        // Without --pattern the index is -1, which stands for the whole song. renderPass must walk
        // with the same arguments, or noteFrames and songFrames would not fit what it plays.
        SongWalk first(song, o.pattern - 1, o.loops ? o.loops : 1);
        WalkedStep step;
        while (first.next(step)) {
            const uint8_t* bytes = step.bytes.bytes;
            // 0x90 to 0x9F is a MIDI note-on for any channel; data bytes stay below 0x80 and
            // cannot match. A step is listed once however many notes it starts.
            if (std::any_of(bytes, bytes + step.bytes.count,
                            [](uint8_t b) { return (b & 0xF0) == 0x90; }))
                settings.noteFrames.push_back(frameAt(step.time));
        }
        songFrames = frameAt(first.endTime());
    }
    settings.soundFont = o.soundFont;
    settings.sampleRate = o.rate;
    settings.gainDb = o.gainDb;
    // The synthesizer's channel counts from 0, so channel 10 becomes 9.
    settings.channel = song.channel - 1;

    // The length is known before the render: a file its sizes cannot hold is refused now, not
    // after minutes of work.
    const WavFileWriter::Format format =
        o.floatSamples ? WavFileWriter::Format::Float32 : WavFileWriter::Format::Pcm16;
    // A hundredth of a second: 480 frames at 48000 Hz. The highest rate gives 1920, which still
    // fits in a chunk of kChunkFrames.
    const int tailChunk = o.rate / 100;
    // The tail is rendered in whole chunks and can pass its limit by part of one. At 11025 Hz, 301
    // chunks of 110 frames make 33110, more than the 33075 of 3 s, hence the extra chunk.
    const int64_t longestTail = static_cast<int64_t>(kMaxTailSeconds) * o.rate + tailChunk;
    const uint64_t longest = static_cast<uint64_t>(songFrames + longestTail);
    if (longest > WavFileWriter::mostFrames(format)) {
        const double gib = static_cast<double>(longest * WavFileWriter::bytesPerFrame(format)) /
                           static_cast<double>(1ull << 30);
        char size[32];
        std::snprintf(size, sizeof size, "%.2f", gib);
        return failure("cannot write " + outPath + ": the render would take up to " + size +
                       " GiB, and a WAV file holds at most 4 GiB; render fewer loops, at a "
                       "lower --rate" +
                       (o.floatSamples ? ", or without --float" : std::string()));
    }

    // Never over what the render reads: the song, kv.cfg, the sound font.
    std::vector<std::string> inputs = withSettingsFile({songPath});
    const std::string font = findSoundFont(o.soundFont, std::getenv("KOLVANE_SOUNDFONT"));
    if (!font.empty()) inputs.push_back(font);
    const OutputTarget output = prepareOutput(outPath, inputs, kWavFileOutput, o.force);
    if (!output.refusal.empty()) return failure(output.refusal);
    // A signal stops the render without leaving its temporary file behind.
    StopOnSignal stop("kolvane render: the render was stopped by ", "; " + stoppedOutcome(output));
    // A scratch file for standard output goes whatever the outcome.
    auto fail = [&](const std::string& message) {
        // Once the output is prepared, failures go through here so that finishOutput is told the
        // render failed.
        finishOutput(output, false);
        return failure(message);
    };

    WavFileWriter wav;
    wav.open(output.path, o.rate, format);
    if (wav.failed()) return fail("cannot write " + outPath);

    // One pass of the song through a fresh synthesizer, every frame handed to take. Without a
    // length, the tail rings out until it is below the floor (relative to the peak once
    // normalized); with one, exactly that many frames are rendered, so a second pass is the
    // first again. The frames rendered and the peak.
    ProgressLine progress("kolvane render: " + outPath);
    const int passes = o.normalize ? 2 : 1;
    // Two floats a frame, left and right interleaved. Both passes reuse this buffer.
    std::vector<float> chunk(2 * kChunkFrames);
    struct Pass {
        int64_t frames = 0;
        float peak = 0;
    };
    auto renderPass = [&](int number, int64_t length, const auto& take) -> std::optional<Pass> {
        std::unique_ptr<OfflineSynth> synth = makeOfflineSynth(error);
        if (!synth || !synth->open(settings, error)) return std::nullopt;
        Pass pass;
        // Renders n frames, at most kChunkFrames, and returns the peak of these alone, while
        // pass.peak keeps the highest so far. The peak is measured before take runs, because take
        // may scale the buffer in place.
        auto renderFrames = [&](int n) {
            synth->render(chunk.data(), n);
            float peak = 0;
            for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(chunk[i]));
            pass.peak = std::max(pass.peak, peak);
            take(chunk.data(), n);
            pass.frames += n;
            return peak;
        };
        auto renderTo = [&](int64_t frame) {
            // Does nothing when the frame is already reached. A gap of 10000 frames is rendered as
            // 4096, 4096 and 1808.
            while (pass.frames < frame)
                renderFrames(
                    static_cast<int>(std::min<int64_t>(kChunkFrames, frame - pass.frames)));
        };
        SongWalk walk(song, o.pattern - 1, o.loops ? o.loops : 1);
        WalkedStep step;
        int64_t done = 0;
        // The extra step keeps the share below 1 while the tail is still to come: after 64 steps
        // of 64 it is 64/65.
        const double steps = static_cast<double>(walk.stepCount() + 1);
        while (walk.next(step)) {
            // Given before the frames that lead up to it are rendered, so its block is still to
            // come.
            int64_t frame = frameAt(step.time);
            synth->play(frame, step.bytes.bytes, static_cast<size_t>(step.bytes.count));
            renderTo(frame);
            // Each pass fills an equal part of the line: halfway through the second of two, it
            // shows (1 + 0.5) / 2 = 0.75.
            progress.update((number + static_cast<double>(++done) / steps) / passes);
        }
        renderTo(frameAt(walk.endTime()));
        // The given length already includes the tail the first pass measured, so the floor is not
        // consulted again.
        if (length >= 0) {
            renderTo(length);
            return pass;
        }
        double floor = fromDb(kTailFloorDb);
        // The floor is moved to where it will lie after scaling. With a peak of 0.5 the scale is
        // about 1.78, so the floor drops from 0.0000316 to about 0.0000177.
        if (o.normalize) floor *= pass.peak / fromDb(kNormalizedPeakDb);
        // At least one chunk is rendered, and the chunk that falls below the floor is kept.
        for (int64_t tail = 0; tail < static_cast<int64_t>(kMaxTailSeconds) * o.rate;
             tail += tailChunk)
            if (renderFrames(tailChunk) < floor) break;
        return pass;
    };

    // To normalize, a first pass finds the peak and the length and a second writes them scaled,
    // so memory stays the same however long the song.
    float scale = 1.0f;
    // Negative means no length is known, so a single pass finds the end of its tail itself.
    int64_t length = -1;
    if (o.normalize) {
        std::optional<Pass> measured = renderPass(0, -1, [](const float*, int) {});
        if (!measured) return fail(error);
        // A silent render has a peak of 0; it keeps the scale of 1 instead of dividing by zero.
        if (measured->peak > 0)
            scale = static_cast<float>(fromDb(kNormalizedPeakDb) / measured->peak);
        length = measured->frames;
    }
    // The writing pass is number 0 on its own and 1 after a measuring pass.
    std::optional<Pass> written = renderPass(passes - 1, length, [&](float* stereo, int frames) {
        if (scale != 1.0f)
            for (int i = 0; i < 2 * frames; ++i) stereo[i] *= scale;
        wav.write(stereo, static_cast<size_t>(frames));
    });
    if (!written) return fail(error);
    progress.finish();

    wav.close();
    // Write errors are not looked at during the render; this one test after close covers the
    // writes and the close together.
    if (wav.failed()) return fail("cannot write " + outPath);
    // finishOutput has already run here, so this calls failure and not fail, which would run it
    // again.
    if (!finishOutput(output, true)) return failure("cannot write the WAV file to standard output");
    // Clipping is only a warning, and the file is kept. A peak of 1.5 is reported as +3.5 dBFS.
    if (wav.clippedSamples() > 0)
        std::fprintf(stderr,
                     "kolvane render: %llu samples were beyond full scale and clipped (peak "
                     "%+.1f dBFS); try --normalize, a lower --gain or --float\n",
                     static_cast<unsigned long long>(wav.clippedSamples()),
                     20 * std::log10(written->peak));
    return kExitQuit;
}

}  // namespace kv
