#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/devices/midi_device.h"
#include "host/devices/spsc_ring.h"
#include "host/sound/output_clock_map.h"
#include "host/sound/synth_engine.h"

namespace kv {

// The device "synth[:FILE.wav]": a built-in General MIDI synthesizer. It plays to the default
// audio output, or writes what it plays to a WAV file in real time, which is how a song played
// from the screen is recorded. Each message sounds a fixed latency after the moment it is due
// (the step's due time when playback gives one, else the moment it was sent), placed
// on its frame within the audio period, so the timing of the sends does not reach the sound.
class SynthMidiDevice : public MidiDevice {
  public:
    /// wavPath empty: the audio output; soundFont empty: found by `findSoundFont`.
    SynthMidiDevice(std::string wavPath, std::string soundFont);
    ~SynthMidiDevice() override;

    bool open(std::string& error) override;
    void close() override;
    bool send(const MidiMessage& message, std::optional<Nanos> due) override;
    std::string describe() const override;
    int pollFd() const override { return -1; }
    void service(Nanos, bool, bool) override {}
    bool gone() const override { return failed_.load(); }
    bool hasInput() const override { return false; }

    /// The audio driver that plays ("pulseaudio", "alsa", "jack", "file"); empty while closed.
    const std::string& audioDriver() const { return audioDriver_; }
    /// The sound font that was loaded; empty while closed.
    const std::string& soundFontPath() const { return loadedFont_; }
    /// Frames from the moment a message belongs to until it sounds in what is rendered.
    int latencyFrames() const { return latencyFrames_; }

  private:
    struct Stamped {
        Nanos time = 0;
        ChannelBytes message;
    };
    struct Output;
    static int onAudio(void* self, int frames, int nfx, float** fx, int nout, float** out);
    void renderPeriod(int frames, float* left, float* right, Nanos now);
    void writeFile();

    std::string wavPath_;
    std::string soundFont_;
    std::string audioDriver_;
    std::string loadedFont_;
    MonotonicClock clock_;
    SpscRing<Stamped, 4096> ring_;
    std::unique_ptr<SynthEngine> engine_;  // the audio thread's while open
    std::unique_ptr<Output> output_;
    std::thread fileThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    // Set once open is done: the driver may call the audio thread while it is being created,
    // before the output is in place, and that thread renders silence until then.
    std::atomic<bool> ready_{false};
    std::atomic<int> latencyFrames_{0};
    // The audio thread's: the frame that plays at a monotonic moment, kept on the audio clock.
    OutputClockMap map_;
    Nanos fileStart_ = 0;  // when a WAV file's frame 0 renders
};

}  // namespace kv
