#include "host/synth_midi_device.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/file_checks.h"
#include "host/library_log.h"

namespace kv {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kPeriodFrames = 256;  // about 5 ms: low latency without risking drop-outs
constexpr int kPeriods = 2;
constexpr int kPercussionChannel = 9;  // channel 10
// A message for the WAV file is placed this long after the moment it was sent: the file driver
// renders each period up to a few milliseconds ahead, and a message must be queued before its
// period is rendered to land on its own sample.
constexpr Nanos kWavLead = 10 * kMillisecond;

// Best first: the full General MIDI font, then Debian's alternatives links.
const char* const kInstalledFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

// The drivers that reach a desktop's sound: PipeWire serves the pulseaudio protocol too.
const char* const kAudioDrivers[] = {"pulseaudio", "alsa", "jack"};

std::string because() {
    std::string reason = takeLibraryError();
    return reason.empty() ? std::string() : ": " + reason;
}

}  // namespace

std::string findSoundFont(const std::string& given, const char* fromEnvironment) {
    if (!given.empty()) return given;
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    for (const char* path : kInstalledFonts)
        if (access(path, R_OK) == 0) return path;
    return {};
}

struct SynthMidiDevice::Engine {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    // Writing a WAV file: every message goes through the sequencer, stamped with the sample at
    // which it was sent, so the file keeps the timing of the sends and not that of the renderer.
    fluid_sequencer_t* sequencer = nullptr;
    fluid_event_t* event = nullptr;
    fluid_seq_id_t synthId = -1;
    Nanos startTime = 0;
    unsigned startTick = 0;
    MonotonicClock clock;

    ~Engine() {
        if (driver)
            delete_fluid_audio_driver(driver);  // first: it stops rendering and ends the file
        if (event) delete_fluid_event(event);
        if (sequencer) delete_fluid_sequencer(sequencer);
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }

    // The sequencer tick (one per sample) for a message sent now.
    unsigned tickNow() {
        Nanos since = clock.now() - startTime + kWavLead;
        return startTick + static_cast<unsigned>(since * (kSampleRate / 1000) / 1'000'000);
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
    routeLibraryLogs();
    std::string font = findSoundFont(soundFont_, std::getenv("KOLVANE_SOUNDFONT"));
    if (font.empty()) {
        error =
            "no General MIDI sound font found (give one with --soundfont PATH or "
            "KOLVANE_SOUNDFONT, or install timgm6mb-soundfont)";
        return false;
    }
    if (access(font.c_str(), R_OK) != 0) {
        error = "sound font " + font + ": " + std::strerror(errno);
        return false;
    }
    // The libraries open these themselves and would wait for ever on a FIFO.
    if (kindOfFile(font) != FileKind::Regular) {
        error = "sound font " + font + ": it is not a regular file";
        return false;
    }
    if (!wavPath_.empty() && kindOfFile(wavPath_) != FileKind::Missing &&
        kindOfFile(wavPath_) != FileKind::Regular) {
        error = "cannot write " + wavPath_ + ": it is not a regular file";
        return false;
    }

    auto engine = std::make_unique<Engine>();
    engine->settings = new_fluid_settings();
    if (!engine->settings) {
        error = "the synthesizer cannot start" + because();
        return false;
    }
    fluid_settings_setnum(engine->settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setint(engine->settings, "audio.period-size", kPeriodFrames);
    fluid_settings_setint(engine->settings, "audio.periods", kPeriods);
    fluid_settings_setstr(engine->settings, "audio.jack.id", "Kolvane");
    fluid_settings_setint(engine->settings, "audio.jack.autoconnect", 1);
    fluid_settings_setstr(engine->settings, "audio.pulseaudio.media-role", "music");

    clearLibraryError();
    engine->synth = new_fluid_synth(engine->settings);
    if (!engine->synth) {
        error = "the synthesizer cannot start" + because();
        return false;
    }
    if (fluid_synth_sfload(engine->synth, font.c_str(), 1) == FLUID_FAILED) {
        error = "cannot load sound font " + font + because();
        return false;
    }

    if (!wavPath_.empty()) {
        engine->sequencer = new_fluid_sequencer2(0);  // driven by the synthesizer's own samples
        engine->event = new_fluid_event();
        if (!engine->sequencer || !engine->event) {
            error = "the synthesizer cannot start" + because();
            return false;
        }
        fluid_sequencer_set_time_scale(engine->sequencer, kSampleRate);
        engine->synthId = fluid_sequencer_register_fluidsynth(engine->sequencer, engine->synth);
        fluid_event_set_source(engine->event, -1);
        fluid_event_set_dest(engine->event, engine->synthId);
        fluid_settings_setstr(engine->settings, "audio.driver", "file");
        fluid_settings_setstr(engine->settings, "audio.file.name", wavPath_.c_str());
        fluid_settings_setstr(engine->settings, "audio.file.type", "wav");
        fluid_settings_setstr(engine->settings, "audio.file.format", "s16");
        // The file driver renders sample 0 when it starts and then keeps pace with real time.
        engine->startTick = fluid_sequencer_get_tick(engine->sequencer);
        engine->startTime = engine->clock.now();
        engine->driver = new_fluid_audio_driver(engine->settings, engine->synth);
        if (!engine->driver) {
            error = "cannot write " + wavPath_ + because();
            return false;
        }
        audioDriver_ = "file";
    } else {
        // A JACK server is used when one runs, never started for us.
        setenv("JACK_NO_START_SERVER", "1", 0);
        std::string tried;
        for (const char* name : kAudioDrivers) {
            clearLibraryError();
            fluid_settings_setstr(engine->settings, "audio.driver", name);
            engine->driver = new_fluid_audio_driver(engine->settings, engine->synth);
            if (engine->driver) {
                audioDriver_ = name;
                break;
            }
            if (!tried.empty()) tried += "; ";
            tried += name + because();
        }
        if (!engine->driver) {
            error = "no audio output (" + tried + ")";
            return false;
        }
    }
    loadedFont_ = font;
    parser_.reset();
    engine_ = std::move(engine);
    return true;
}

void SynthMidiDevice::close() {
    engine_.reset();
    audioDriver_.clear();
    loadedFont_.clear();
}

bool SynthMidiDevice::sendByte(uint8_t byte) {
    if (!engine_) return false;
    MidiMessage message;
    if (parser_.feed(byte, message)) play(message);
    return true;
}

void SynthMidiDevice::play(const MidiMessage& m) {
    int channel = m.channel();
    // Drum modules let a percussion note ring out: its note-off, and the all-notes-off that
    // precedes every step, would otherwise cut it short.
    if (channel == kPercussionChannel && (m.isNoteOff() || (m.type() == 0xB0 && m.data1 == 123)))
        return;

    if (fluid_event_t* e = engine_->event) {
        switch (m.type()) {
            case 0x80:
            case 0x90:
                if (m.isNoteOn())
                    fluid_event_noteon(e, channel, m.data1, m.data2);
                else
                    fluid_event_noteoff(e, channel, m.data1);
                break;
            case 0xA0:
                fluid_event_key_pressure(e, channel, m.data1, m.data2);
                break;
            case 0xB0:
                fluid_event_control_change(e, channel, m.data1, m.data2);
                break;
            case 0xC0:
                fluid_event_program_change(e, channel, m.data1);
                break;
            case 0xD0:
                fluid_event_channel_pressure(e, channel, m.data1);
                break;
            case 0xE0:
                fluid_event_pitch_bend(e, channel, m.bendValue());
                break;
            default:
                return;
        }
        fluid_sequencer_send_at(engine_->sequencer, e, engine_->tickNow(), 1);
        return;
    }

    fluid_synth_t* s = engine_->synth;
    switch (m.type()) {
        case 0x80:
        case 0x90:
            if (m.isNoteOn())
                fluid_synth_noteon(s, channel, m.data1, m.data2);
            else
                fluid_synth_noteoff(s, channel, m.data1);
            break;
        case 0xA0:
            fluid_synth_key_pressure(s, channel, m.data1, m.data2);
            break;
        case 0xB0:
            fluid_synth_cc(s, channel, m.data1, m.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(s, channel, m.data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(s, channel, m.data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(s, channel, m.bendValue());
            break;
        default:
            break;
    }
}

}  // namespace kv
