#include "host/sound/synth_midi_device.h"

#include <fluidsynth.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/file_checks.h"
#include "host/library_log.h"
#include "host/sound/wav_file_writer.h"

namespace kv {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kPeriodFrames = 256;  // about 5 ms: low latency without risking drop-outs
constexpr int kPeriods = 2;
// Four lanes a channel: a message lands within 16 frames before its own.
constexpr int kLanes = 4;
// From a message's moment to its frame in what is rendered: more than the audio thread can run
// ahead of the clock between two periods, and than a step's sends can be late.
constexpr int kOutputLatencyFrames = 3 * kPeriodFrames;
// A WAV file is rendered on the clock itself, a period at a time.
constexpr int kFileLatencyFrames = kSampleRate / 100;

// The drivers that reach a desktop's sound: PipeWire serves the pulseaudio protocol too.
const char* const kAudioDrivers[] = {"pulseaudio", "alsa", "jack"};

void sleepUntil(Nanos t) {
    timespec ts{static_cast<time_t>(t / kSecond), static_cast<long>(t % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

struct SynthMidiDevice::Output {
    fluid_settings_t* settings = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    WavFileWriter wav;
    std::vector<float> stereo = std::vector<float>(2 * kPeriodFrames);

    ~Output() {
        if (driver) delete_fluid_audio_driver(driver);  // first: it stops the audio thread
        if (settings) delete_fluid_settings(settings);
    }
};

SynthMidiDevice::SynthMidiDevice(std::string wavPath, std::string soundFont)
    : wavPath_(std::move(wavPath)), soundFont_(std::move(soundFont)) {}

SynthMidiDevice::~SynthMidiDevice() {
    close();
}

std::string SynthMidiDevice::describe() const {
    return wavPath_.empty() ? "synth" : "synth:" + wavPath_;
}

bool SynthMidiDevice::open(std::string& error) {
    close();
    routeSynthLogs();
    if (!wavPath_.empty() && kindOfFile(wavPath_) != FileKind::Missing &&
        kindOfFile(wavPath_) != FileKind::Regular) {
        error = "cannot write " + wavPath_ + ": it is not a regular file";
        return false;
    }
    auto engine = std::make_unique<SynthEngine>();
    SynthEngine::Settings settings;
    settings.soundFont = soundFont_;
    settings.sampleRate = kSampleRate;
    settings.lanes = kLanes;
    if (!engine->open(settings, error)) return false;

    auto output = std::make_unique<Output>();
    ring_.clear();
    failed_ = false;
    stopping_ = false;
    engine_ = std::move(engine);
    if (!wavPath_.empty()) {
        output->wav.open(wavPath_, kSampleRate, WavFileWriter::Format::Pcm16);
        if (output->wav.failed()) {
            error = "cannot write " + wavPath_;
            engine_.reset();
            return false;
        }
        map_.reset(kSampleRate, kFileLatencyFrames, false);
        fileStart_ = clock_.now();
        map_.mapAt(fileStart_, 0);
        latencyFrames_ = map_.latencyFrames();
        output_ = std::move(output);
        fileThread_ = std::thread(&SynthMidiDevice::writeFile, this);
        audioDriver_ = "file";
    } else {
        output->settings = new_fluid_settings();
        if (!output->settings) {
            error = "the synthesizer cannot start" + becauseOfLibrary();
            engine_.reset();
            return false;
        }
        fluid_settings_setnum(output->settings, "synth.sample-rate", kSampleRate);
        fluid_settings_setint(output->settings, "audio.period-size", kPeriodFrames);
        fluid_settings_setint(output->settings, "audio.periods", kPeriods);
        fluid_settings_setstr(output->settings, "audio.jack.id", "Kolvane");
        fluid_settings_setint(output->settings, "audio.jack.autoconnect", 1);
        fluid_settings_setstr(output->settings, "audio.pulseaudio.media-role", "music");
        // A JACK server is used when one runs, never started for us.
        setenv("JACK_NO_START_SERVER", "1", 0);
        map_.reset(kSampleRate, kOutputLatencyFrames, true);
        latencyFrames_ = map_.latencyFrames();
        std::string tried;
        for (const char* name : kAudioDrivers) {
            clearLibraryError();
            fluid_settings_setstr(output->settings, "audio.driver", name);
            output->driver = new_fluid_audio_driver2(output->settings, onAudio, this);
            if (output->driver) {
                audioDriver_ = name;
                break;
            }
            if (!tried.empty()) tried += "; ";
            tried += name + becauseOfLibrary();
        }
        if (!output->driver) {
            error = "no audio output (" + tried + ")";
            engine_.reset();
            return false;
        }
        output_ = std::move(output);
    }
    loadedFont_ = engine_->soundFontPath();
    ready_.store(true, std::memory_order_release);
    return true;
}

void SynthMidiDevice::close() {
    ready_.store(false, std::memory_order_release);
    if (fileThread_.joinable()) {
        stopping_ = true;
        fileThread_.join();
    }
    // The driver goes first, while the output its thread renders into is still there.
    if (output_ && output_->driver) {
        delete_fluid_audio_driver(output_->driver);
        output_->driver = nullptr;
    }
    output_.reset();
    engine_.reset();
    audioDriver_.clear();
    loadedFont_.clear();
}

bool SynthMidiDevice::send(const MidiMessage& message, std::optional<Nanos> due) {
    if (!engine_ || failed_) return false;
    if (!message.isChannel()) return true;  // the synthesizer plays channel messages only
    return ring_.push({due ? *due : clock_.now(), ChannelBytes::of(message)});
}

int SynthMidiDevice::onAudio(void* self, int frames, int, float**, int nout, float** out) {
    if (nout < 2) return 0;
    auto* device = static_cast<SynthMidiDevice*>(self);
    if (!device->ready_.load(std::memory_order_acquire)) {
        std::fill(out[0], out[0] + frames, 0.0f);
        std::fill(out[1], out[1] + frames, 0.0f);
        return 0;
    }
    device->renderPeriod(frames, out[0], out[1], device->clock_.now());
    return 0;
}

// The audio thread: messages to their frames, then the sound of the period.
void SynthMidiDevice::renderPeriod(int frames, float* left, float* right, Nanos now) {
    SynthEngine& engine = *engine_;
    map_.periodBegins(engine.framesRendered(), frames, now);
    latencyFrames_ = map_.latencyFrames();
    while (const Stamped* s = ring_.front()) {
        engine.play(map_.frameOf(s->time), s->message.message());
        ring_.pop();
    }
    std::vector<float>& stereo = output_->stereo;
    while (frames > 0) {
        int n = std::min(frames, kPeriodFrames);
        engine.render(stereo.data(), n);
        if (left && right) {
            for (int i = 0; i < n; ++i) {
                left[i] = stereo[2 * i];
                right[i] = stereo[2 * i + 1];
            }
            left += n;
            right += n;
        } else {
            output_->wav.write(stereo.data(), static_cast<size_t>(n));
        }
        frames -= n;
    }
}

// The file's own audio thread: a period each time the clock has passed its end. When the device
// closes, what was sent up to then is rendered to its end before the file is put in place.
void SynthMidiDevice::writeFile() {
    int64_t frame = 0;
    int64_t stopFrame = -1;
    const Nanos start = fileStart_;
    while (!output_->wav.failed()) {
        if (stopFrame < 0 && stopping_) {
            stopFrame = static_cast<int64_t>(static_cast<double>(clock_.now() - start) *
                                             kSampleRate / 1e9) +
                        latencyFrames_ + 2 * kPeriodFrames;
        }
        if (stopFrame >= 0 && frame >= stopFrame) break;
        if (stopFrame < 0) sleepUntil(start + (frame + kPeriodFrames) * kSecond / kSampleRate);
        renderPeriod(kPeriodFrames, nullptr, nullptr, clock_.now());
        frame += kPeriodFrames;
    }
    output_->wav.close();
    if (output_->wav.failed()) failed_ = true;
}

}  // namespace kv
